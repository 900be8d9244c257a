// Input of one address rule: the kind (any, MAC address, IPv4 address,
// IPv4 range, IPv4 address and mask) and its value, checked while typing
// and on submit.
#pragma once

#include "qbvwidget.h"

#include <QWidget>

#include <memory>

class QbvRuleField;
class QRegularExpressionValidator;

class QBV_WIDGET_API QbvAddressRuleWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString modelName READ modelName WRITE setModelName)
    Q_PROPERTY(bool hasArbitraryAddress READ hasArbitraryAddress WRITE setHasArbitraryAddress)
    Q_PROPERTY(int addrType READ addrType WRITE setAddrType)
    Q_PROPERTY(QString addrValue READ addrValue WRITE setAddrValue)
public:
    explicit QbvAddressRuleWidget(QWidget* parent = nullptr);
    ~QbvAddressRuleWidget() override;

    QString modelName() const { return m_modelName; }
    void setModelName(const QString& name);
    bool hasArbitraryAddress() const;
    void setHasArbitraryAddress(bool offered);
    // Raw index of the list entry; the kind is one more when "any" is not
    // offered.
    int addrType() const;
    void setAddrType(int index);
    QString addrValue() const;
    void setAddrValue(const QString& value);

    bool submitStateCheck();
    bool submitCheck();

private slots:
    void comboBoxChanged(int index);
    void textValueChanged(const QString& text);

private:
    void initUI();
    void initRegValidator();
    void connectSingleSlot();
    bool validIpCheck(const QString& address);
    bool validIpCheck(const QString& address, QString& corrected);
    bool validPhysicalCheck(const QString& address);
    bool validPairCheck(const QString& text, QChar separator);

    QString m_modelName;
    QRegularExpressionValidator* m_macValidator = nullptr;
    QRegularExpressionValidator* m_ipValidator = nullptr;
    QRegularExpressionValidator* m_ipRangeValidator = nullptr;
    QRegularExpressionValidator* m_ipMaskValidator = nullptr;
    std::unique_ptr<QbvRuleField> m_field;
};
