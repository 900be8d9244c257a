/*
 * Edits one port rule: a kind list (any, single port, range, several ports) above a text field,
 * both built by QbvRuleField, with a regular-expression validator per kind that filters typing.
 * The constructor must create the validators before the field, since the field's kind table holds
 * their pointers; it then connects the list and applies its first entry. submitStateCheck is the
 * check to run before the text is used. It rejects empty text, parts that are not ports 0 to
 * 65535, ranges whose start exceeds their end, and repeated ports.
 */
#include "qbvportrulewidget.h"

#include "qbvdialogparts.h"
#include "qbvrulefield.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSet>

namespace {

// Matches one decimal port from 0 to 65535: "65535" matches, while "65536" and "99999" do not, and
// leading zeros pass only in texts of up to four digits. It is unanchored so the validators can
// join copies of it.
const QString kPort = QStringLiteral(
    "((\\d{1,4})|([1-5]\\d{1,4})|(6[0-4]\\d{1,3})|(65[0-4]\\d{1,2})|(655[0-2]\\d)|(6553[0-5]))");

// Kinds as returned by QbvRuleField::kind(): the entry index with "any" counted even when it is
// not offered.
enum PortKind { kAny = 0, kSingle = 1, kRange = 2, kMulti = 3 };

// The decimal value of a port text; empty or non-numeric texts count as 0.
int portNumber(const QString& text)
{
    return text.toInt();
}

// Text set by the program is not filtered while typing: every part must
// still be a port number before it goes into a filter.
bool allPorts(const QString& text, int kind)
{
    static const QRegularExpression port(QStringLiteral("^%1$").arg(kPort));
    // A single port is checked whole; a range splits at '-' and a multi list at ','. For example,
    // "80-" gives "80" and an empty part, and the empty part fails.
    const QStringList parts = kind == kSingle ? QStringList{text}
                                              : text.split(kind == kRange ? QLatin1Char('-') : QLatin1Char(','));
    for (const QString& part : parts) {
        if (!port.match(part).hasMatch())
            return false;
    }
    return true;
}

} // namespace

QbvPortRuleWidget::QbvPortRuleWidget(QWidget* parent) : QWidget(parent)
{
    initRegValidator();
    initUI();
    connectSingleSlot();
    comboBoxChanged(0);
}

QbvPortRuleWidget::~QbvPortRuleWidget() = default;

void QbvPortRuleWidget::initRegValidator()
{
    auto make = [this](const QString& pattern) {
        return new QRegularExpressionValidator(QRegularExpression(pattern), this);
    };
    m_singleValidator = make(QStringLiteral("^%1$").arg(kPort));
    // A range is exactly two ports joined by '-'. The multi pattern needs at least two ports to be
    // accepted, so "80" alone is not acceptable there.
    m_rangeValidator = make(QStringLiteral("^%1-%1$").arg(kPort));
    m_multiValidator = make(QStringLiteral("^%1(,%1){1,}$").arg(kPort));
}

void QbvPortRuleWidget::initUI()
{
    // Entry order must match PortKind. Each placeholder shows a sample of its kind, and the any
    // entry has no validator.
    m_field.reset(new QbvRuleField(
        this, "QbvPortRuleWidget",
        {{QT_TRANSLATE_NOOP("QbvPortRuleWidget", "任意端口"), nullptr, QString()},
         {QT_TRANSLATE_NOOP("QbvPortRuleWidget", "单端口"), m_singleValidator, QStringLiteral("0")},
         {QT_TRANSLATE_NOOP("QbvPortRuleWidget", "端口范围"), m_rangeValidator, QStringLiteral("0-0")},
         {QT_TRANSLATE_NOOP("QbvPortRuleWidget", "多端口"), m_multiValidator, QStringLiteral("0,1,2")}}));
}

void QbvPortRuleWidget::connectSingleSlot()
{
    connect(m_field->comboBox, SIGNAL(currentIndexChanged(int)), this, SLOT(comboBoxChanged(int)));
}

void QbvPortRuleWidget::setModelName(const QString& name)
{
    if (m_modelName != name)
        m_modelName = name;
}

bool QbvPortRuleWidget::hasArbitraryPort() const
{
    return m_field->anyOffered();
}

void QbvPortRuleWidget::setHasArbitraryPort(bool offered)
{
    m_field->setAnyOffered(offered);
}

int QbvPortRuleWidget::portType() const
{
    return m_field->comboBox->currentIndex();
}

void QbvPortRuleWidget::setPortType(int index)
{
    m_field->comboBox->setCurrentIndex(index);
}

QString QbvPortRuleWidget::portValue() const
{
    return m_field->lineEdit->text();
}

void QbvPortRuleWidget::setPortValue(const QString& value)
{
    m_field->lineEdit->setText(value);
}

void QbvPortRuleWidget::comboBoxChanged(int index)
{
    // Runs only for the field's own list or for a direct call with no sender, as from the
    // constructor with index 0.
    if (sender() && sender() != m_field->comboBox)
        return;
    // apply empties the field and swaps its validator, so any value must be set after the kind
    // changes.
    m_field->apply(index);
    m_field->lineEdit->setCursorPosition(0);
}

bool QbvPortRuleWidget::submitCheck()
{
    return submitStateCheck();
}

bool QbvPortRuleWidget::submitStateCheck()
{
    const int kind = m_field->kind();
    const QString text = m_field->lineEdit->text();
    // An empty field prompts and stops for every kind but "any"; "any" needs no text.
    if (kind != kAny && text.isEmpty()) {
        qbvAskToFillIn(m_field->lineEdit, tr("请先设置端口."));
        return false;
    }
    if (kind == kAny)
        return true;
    if (!allPorts(text, kind)) {
        qbvShowMessage(this, QMessageBox::Warning, tr("错误"), text + tr("端口范围不正确."));
        return false;
    }
    if (kind == kSingle)
        return true;
    if (kind == kRange) {
        QString first;
        QString second;
        // Range ends compare as numbers: "8080-80" is refused and "80-80" passes.
        if (!qbvSplitPair(text, QLatin1Char('-'), &first, &second) || portNumber(first) > portNumber(second)) {
            qbvShowMessage(this, QMessageBox::Warning, tr("错误"), text + tr("端口范围不正确."));
            return false;
        }
    }
    // Repeats are found as equal texts among the comma parts, so "80,443,80" is refused. A single
    // or range text has no comma and forms one part.
    const QStringList parts = text.split(QLatin1Char(','));
    if (QSet<QString>(parts.begin(), parts.end()).size() < parts.size()) {
        qbvShowMessage(this, QMessageBox::Warning, tr("错误"), text + tr("包含重复端口."));
        return false;
    }
    return true;
}
