/*
 * An address rule editor: a combo box picks the kind of address (any, physical, single IP, IP
 * range or IP with mask) and a line edit takes its text, both held by a QbvRuleField built from
 * one entry per kind. Each entry carries a regular-expression validator, so the edit accepts only
 * text shaped for that kind. As text changes, a part above 255 is rewritten to 255 with a warning.
 * submitCheck runs the full check per kind and shows a message box on the first failure.
 */
#include "qbvaddressrulewidget.h"

#include "qbvdialogparts.h"
#include "qbvrulefield.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace {

// One address part from 0 to 255: one or two digits, 1xx, 20x to 24x, or 250 to 255, so "256" does
// not match.
const QString kOctet = QStringLiteral("(\\d{1,2}|1\\d\\d|2[0-4]\\d|25[0-5])");
const QString kDotted = kOctet + QStringLiteral("(\\.") + kOctet + QStringLiteral("){3}");
const QString kMacPattern = QStringLiteral("^[A-Fa-f0-9][A-Fa-f0-9](:[A-Fa-f0-9][A-Fa-f0-9]){5}$");

// The values follow the order of the entries handed to the field in initUI.
enum AddressKind { kAny = 0, kPhysical = 1, kSingleIp = 2, kIpRange = 3, kIpMask = 4 };

// The decimal value of an address part, or -1 when it is not a number.
int octetValue(const QString& part)
{
    bool ok = false;
    const int value = part.toInt(&ok);
    // A negative number gives -1 as well, the same as text that is no number.
    return ok && value >= 0 ? value : -1;
}

} // namespace

QbvAddressRuleWidget::QbvAddressRuleWidget(QWidget* parent) : QWidget(parent)
{
    // The validators must exist before initUI passes them into the field's entries.
    initRegValidator();
    initUI();
    connectSingleSlot();
    // Called directly, sender() is null, so the guard in comboBoxChanged lets the first kind be
    // applied.
    comboBoxChanged(0);
}

QbvAddressRuleWidget::~QbvAddressRuleWidget() = default;

void QbvAddressRuleWidget::initRegValidator()
{
    auto make = [this](const QString& pattern) {
        return new QRegularExpressionValidator(QRegularExpression(pattern), this);
    };
    m_macValidator = make(kMacPattern);
    // arg replaces every %1, so the range and mask patterns below hold two full dotted addresses.
    m_ipValidator = make(QStringLiteral("^%1$").arg(kDotted));
    m_ipRangeValidator = make(QStringLiteral("^%1-%1$").arg(kDotted));
    m_ipMaskValidator = make(QStringLiteral("^%1/%1$").arg(kDotted));
}

void QbvAddressRuleWidget::initUI()
{
    m_field.reset(new QbvRuleField(this, "QbvAddressRuleWidget",
                                   {{QT_TRANSLATE_NOOP("QbvAddressRuleWidget", "任意地址"), nullptr, QString()},
                                    {QT_TRANSLATE_NOOP("QbvAddressRuleWidget", "物理地址"), m_macValidator,
                                     QStringLiteral("00:00:00:00:00:00")},
                                    {QT_TRANSLATE_NOOP("QbvAddressRuleWidget", "IP地址"), m_ipValidator,
                                     QStringLiteral("0.0.0.0")},
                                    {QT_TRANSLATE_NOOP("QbvAddressRuleWidget", "IP范围"), m_ipRangeValidator,
                                     QStringLiteral("0.0.0.0-0.0.0.0")},
                                    {QT_TRANSLATE_NOOP("QbvAddressRuleWidget", "IP子网掩码"), m_ipMaskValidator,
                                     QStringLiteral("0.0.0.0/0.0.0.0")}}));
    m_field->lineEdit->setMinimumWidth(110);
}

void QbvAddressRuleWidget::connectSingleSlot()
{
    connect(m_field->comboBox, SIGNAL(currentIndexChanged(int)), this, SLOT(comboBoxChanged(int)));
    connect(m_field->lineEdit, SIGNAL(textChanged(const QString&)), this, SLOT(textValueChanged(const QString&)));
}

void QbvAddressRuleWidget::setModelName(const QString& name)
{
    if (m_modelName != name)
        m_modelName = name;
}

bool QbvAddressRuleWidget::hasArbitraryAddress() const
{
    return m_field->anyOffered();
}

void QbvAddressRuleWidget::setHasArbitraryAddress(bool offered)
{
    m_field->setAnyOffered(offered);
}

int QbvAddressRuleWidget::addrType() const
{
    return m_field->comboBox->currentIndex();
}

void QbvAddressRuleWidget::setAddrType(int index)
{
    m_field->comboBox->setCurrentIndex(index);
}

QString QbvAddressRuleWidget::addrValue() const
{
    return m_field->lineEdit->text();
}

void QbvAddressRuleWidget::setAddrValue(const QString& value)
{
    m_field->lineEdit->setText(value);
}

void QbvAddressRuleWidget::comboBoxChanged(int index)
{
    // Only the field's own combo box, or a direct call, changes the kind.
    if (sender() && sender() != m_field->comboBox)
        return;
    m_field->apply(index);
}

bool QbvAddressRuleWidget::submitCheck()
{
    return submitStateCheck();
}

bool QbvAddressRuleWidget::submitStateCheck()
{
    const int kind = m_field->kind();
    const QString text = m_field->lineEdit->text();
    // An empty value for any kind but any address asks for it and fails before the kind's own
    // check.
    if (kind != kAny && text.isEmpty()) {
        qbvAskToFillIn(m_field->lineEdit, tr("请设置地址规则！"));
        return false;
    }
    switch (kind) {
    case kAny:
        return true;
    case kPhysical:
        return validPhysicalCheck(text);
    case kSingleIp:
        return validIpCheck(text);
    case kIpRange:
        return validPairCheck(text, QLatin1Char('-'));
    case kIpMask:
        return validPairCheck(text, QLatin1Char('/'));
    // A kind outside the five fails the check.
    default:
        return false;
    }
}

bool QbvAddressRuleWidget::validPairCheck(const QString& text, QChar separator)
{
    QString first;
    QString second;
    // Text that does not split into two parts fails here without a message of its own.
    if (!qbvSplitPair(text, separator, &first, &second))
        return false;
    return validIpCheck(first) && validIpCheck(second);
}

bool QbvAddressRuleWidget::validIpCheck(const QString& address)
{
    QStringList parts = address.split(QLatin1Char('.'));
    bool good = parts.size() == 4;
    for (int i = 0; good && i < parts.size(); ++i) {
        // Spaces inside a part are dropped, so " 10" counts as 10; "1.2.3" fails for having three
        // parts.
        const QString part = parts.at(i).simplified().remove(QLatin1Char(' '));
        good = !part.isEmpty() && octetValue(part) >= 0 && octetValue(part) <= 255;
    }
    if (!good)
        qbvShowMessage(this, QMessageBox::Warning, tr("错误"), address + tr("不是有效IP地址."));
    return good;
}

bool QbvAddressRuleWidget::validIpCheck(const QString& address, QString& corrected)
{
    QStringList parts = address.split(QLatin1Char('.'));
    for (QString& part : parts) {
        if (octetValue(part) > 255) {
            qbvShowMessage(this, QMessageBox::Warning, tr("错误"),
                           part + tr("不是有效项. 请指定一个介于0和255之间的值."));
            part = QStringLiteral("255");
            corrected = parts.join(QLatin1Char('.'));
            return false;
        }
    }
    return true;
}

bool QbvAddressRuleWidget::validPhysicalCheck(const QString& address)
{
    // Built once and shared by every call.
    static const QRegularExpression mac(kMacPattern);
    if (mac.match(address).hasMatch())
        return true;
    qbvShowMessage(this, QMessageBox::Warning, tr("错误"), address + tr("不是有效物理地址."));
    return false;
}

void QbvAddressRuleWidget::textValueChanged(const QString& text)
{
    const int kind = m_field->kind();
    QString corrected;
    if (kind == kSingleIp) {
        // setText emits textChanged again; the corrected part is now 255, so the nested call finds
        // nothing more above it or corrects the next part.
        if (!validIpCheck(text, corrected))
            m_field->lineEdit->setText(corrected);
        return;
    }
    // Physical and any-address text is not corrected as typed.
    if (kind != kIpRange && kind != kIpMask)
        return;
    const QChar separator = kind == kIpRange ? QLatin1Char('-') : QLatin1Char('/');
    QString first;
    QString second;
    if (!qbvSplitPair(text, separator, &first, &second))
        return;
    if (!validIpCheck(first, corrected))
        m_field->lineEdit->setText(corrected + separator + second);
    else if (!validIpCheck(second, corrected))
        m_field->lineEdit->setText(first + separator + corrected);
}
