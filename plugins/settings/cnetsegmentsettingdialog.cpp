/*
 * Builds the dialog that adds or edits one network segment and checks it on accept. checkInput
 * goes through the checks in order: the name must be non-empty and available, and the rules must
 * be non-empty. Each non-empty rule line is then parsed into a fresh item's segment by
 * validNetSegmentCheck, and the manager is asked for bound problems and rule conflicts. The first
 * check that fails gives the message and the entry to point at. Only an item that passed every
 * check stays in m_resultItem, where takeResultItem hands it to the caller. An item that is not
 * taken is deleted by the next check or by the destructor.
 */
#include "cnetsegmentsettingdialog.h"

#include "qbvformat.h"
#include "qbvdialogparts.h"
#include "settingsdialogs.h"
#include "torvanetsegmentmanager.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("netSegmentDialog", source);
}

// Prefix lengths that fit the one byte the formatting library takes.
constexpr int kLargestBitCount = 255;

} // namespace

CNetSegmentSettingDialog::CNetSegmentSettingDialog(QWidget* parent) : QbvLessWindowDialog(parent)
{
    setupUi(false);
}

CNetSegmentSettingDialog::CNetSegmentSettingDialog(const CNetSegmentSettingItem* item, QWidget* parent)
    : QbvLessWindowDialog(parent)
{
    setupUi(true);
    // With a null item the fields stay empty and m_oldName stays empty, as when a segment is
    // added.
    if (!item)
        return;
    // The original name goes to each manager check below as the name being edited.
    m_oldName = item->name;
    m_nameLineEdit->setText(item->name);
    m_positionLineEdit->setText(item->position);
    m_ruleTextEdit->setPlainText(item->segment->ruleText());
}

CNetSegmentSettingDialog::~CNetSegmentSettingDialog()
{
    delete m_resultItem;
}

void CNetSegmentSettingDialog::setupUi(bool edit)
{
    setObjectName(QStringLiteral("netSegmentDialog"));
    resize(420, 400);
    const QString caption = edit ? text("修改网段配置") : text("添加网段配置");
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 10);
    m_titleLabel = addDialogTitleRow(this, layout);
    m_titleLabel->setText(caption);

    auto* definition = new QGroupBox(text("网段定义"), this);
    definition->setObjectName(QStringLiteral("netSegmentDefineGroupBox"));
    auto* form = new QFormLayout(definition);
    m_nameLineEdit = new QLineEdit(definition);
    m_nameLineEdit->setObjectName(QStringLiteral("nameLineEdit"));
    form->addRow(text("名称："), m_nameLineEdit);
    m_positionLineEdit = new QLineEdit(definition);
    m_positionLineEdit->setObjectName(QStringLiteral("positionLineEdit"));
    form->addRow(text("地理位置："), m_positionLineEdit);
    layout->addWidget(definition);

    auto* rules = new QGroupBox(text("网段规则"), this);
    rules->setObjectName(QStringLiteral("netSegmentRuleGroupBox"));
    auto* rulesLayout = new QVBoxLayout(rules);
    rulesLayout->setSpacing(2);
    m_ruleTextEdit = new QTextEdit(rules);
    m_ruleTextEdit->setObjectName(QStringLiteral("netSegmentRuleTextEdit"));
    m_ruleTextEdit->setAcceptRichText(false);
    m_ruleTextEdit->setMinimumHeight(60);
    rulesLayout->addWidget(m_ruleTextEdit);
    // Each help line is marked for translation in the netSegmentDialog context and translated when
    // its label is created.
    for (const char* line : {QT_TRANSLATE_NOOP("netSegmentDialog", "说明："),
                             QT_TRANSLATE_NOOP("netSegmentDialog", "1、IPv4网段支持三种格式："),
                             QT_TRANSLATE_NOOP("netSegmentDialog",
                                               "<html><head/><body><p>（1）地址/掩码，例如：192.168.1.0/24</p>"
                                               "</body></html>"),
                             QT_TRANSLATE_NOOP("netSegmentDialog", "                      192.168.1.0/255.255.255.0"),
                             QT_TRANSLATE_NOOP("netSegmentDialog", "（2）地址范围，例如：192.168.1.1-192.168.1.100"),
                             QT_TRANSLATE_NOOP("netSegmentDialog", "（3）单独IP地址，例如：192.168.1.1"),
                             QT_TRANSLATE_NOOP("netSegmentDialog", "2、多个网段使用换行进行分隔，表示“或”关系。")}) {
        auto* label = new QLabel(text(line), rules);
        rulesLayout->addWidget(label);
    }
    layout->addWidget(rules);

    addDialogButtonRow(this, layout);

    applyRoundedMask(this, 8);
}

CNetSegmentSettingItem* CNetSegmentSettingDialog::takeResultItem()
{
    CNetSegmentSettingItem* item = m_resultItem;
    m_resultItem = nullptr;
    return item;
}

// When no field pointer is passed, field points at a local, so the assignments below need no null
// checks.
QString CNetSegmentSettingDialog::checkInput(QWidget** field)
{
    QWidget* named = nullptr;
    if (!field)
        field = &named;
    // Any item left from an earlier check is dropped first, so a failed check never leaves an old
    // result behind.
    delete m_resultItem;
    m_resultItem = nullptr;

    TORVANetSegmentManager* manager = TORVANetSegmentManager::instance();
    // field is set before each group of checks, so a failure in the name checks points at the name
    // entry and a later failure at the rule entry.
    const QString name = m_nameLineEdit->text();
    *field = m_nameLineEdit;
    if (name.isEmpty())
        return text("请先设置网段名称.");
    if (!manager->isNameAvailable(m_oldName, name))
        return text("该网段名称已设置.");
    // From here on the message is about the rule entry.
    const QString rules = m_ruleTextEdit->toPlainText();
    *field = m_ruleTextEdit;
    if (rules.isEmpty())
        return text("请先设置网段规则.");

    m_resultItem = new CNetSegmentSettingItem(name, m_positionLineEdit->text());
    // Lines are split on '\n' alone, and empty lines are skipped, so blank lines between rules are
    // allowed. Each valid line is added to the item's segment as soon as it is read.
    for (const QString& line : rules.split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        // At the first line that does not parse, the half-built item is deleted and that line is
        // quoted in the message.
        if (!validNetSegmentCheck(line)) {
            delete m_resultItem;
            m_resultItem = nullptr;
            return text("网段规则【") + line + text("】不正确");
        }
    }
    // Told before anything is taken: what is saved must read back whole.
    const QString bound = manager->boundProblem(m_oldName, m_resultItem);
    if (!bound.isEmpty()) {
        delete m_resultItem;
        m_resultItem = nullptr;
        return bound;
    }
    if (manager->segmentRuleConflictCheck(m_oldName, m_resultItem->segment)) {
        delete m_resultItem;
        m_resultItem = nullptr;
        return text("网段规则冲突");
    }
    return QString();
}

void CNetSegmentSettingDialog::accept()
{
    QWidget* field = nullptr;
    const QString message = checkInput(&field);
    if (!message.isEmpty()) {
        qbvAskToFillIn(field, message);
        return;
    }
    QbvLessWindowDialog::accept();
}

// The form of the rule is chosen by separator: a '/' means address with prefix or mask, otherwise
// a '-' means a range, otherwise the rule is a single address. Every form except the range passes
// the same value as the first and the last address. Without a result item nothing can be added, so
// the result is false.
bool CNetSegmentSettingDialog::validNetSegmentCheck(QString rule)
{
    if (!m_resultItem)
        return false;
    QbvIPV4NetSegment* segment = m_resultItem->segment;
    if (rule.contains(QLatin1Char('/'))) {
        const QStringList parts = rule.split(QLatin1Char('/'));
        if (parts.size() != 2 || !QbvFormat::isValidIpAddress(parts.at(0)))
            return false;
        const quint32 address = QbvFormat::getIpAddress(parts.at(0));
        bool isNumber = false;
        const int bits = parts.at(1).toInt(&isNumber);
        if (isNumber && bits >= 0 && bits <= kLargestBitCount &&
            QbvFormat::bitsToMask(static_cast<unsigned char>(bits)) != 0)
            return segment->AddIPv4Group(address, address, static_cast<quint32>(bits), false);
        // An empty mask would make the rule a single address.
        const quint32 mask = QbvFormat::isValidIpMask(parts.at(1)) ? QbvFormat::getIpAddress(parts.at(1)) : 0;
        if (mask == 0)
            return false;
        return segment->AddIPv4Group(address, address, mask, true);
    }
    if (rule.contains(QLatin1Char('-'))) {
        const QStringList parts = rule.split(QLatin1Char('-'));
        if (parts.size() != 2 || !QbvFormat::isValidIpAddress(parts.at(0)) ||
            !QbvFormat::isValidIpAddress(parts.at(1)))
            return false;
        const quint32 first = QbvFormat::getIpAddress(parts.at(0));
        const quint32 last = QbvFormat::getIpAddress(parts.at(1));
        // A range whose first address value is above the last is refused.
        if (first > last)
            return false;
        return segment->AddIPv4Group(first, last, 0, true);
    }
    if (!QbvFormat::isValidIpAddress(rule))
        return false;
    const quint32 address = QbvFormat::getIpAddress(rule);
    return segment->AddIPv4Group(address, address, 0, true);
}
