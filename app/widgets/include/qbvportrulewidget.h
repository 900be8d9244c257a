// Input of one port rule: the kind (any, one port, a range, several ports)
// and its value, checked while typing and on submit.
#pragma once

#include "qbvwidget.h"

#include <QWidget>

#include <memory>

class QbvRuleField;
class QRegularExpressionValidator;

class QBV_WIDGET_API QbvPortRuleWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString modelName READ modelName WRITE setModelName)
    Q_PROPERTY(bool hasArbitraryPort READ hasArbitraryPort WRITE setHasArbitraryPort)
    Q_PROPERTY(int portType READ portType WRITE setPortType)
    Q_PROPERTY(QString portValue READ portValue WRITE setPortValue)
public:
    explicit QbvPortRuleWidget(QWidget* parent = nullptr);
    // m_field holds a QbvRuleField that is only declared here, so the destructor has to be defined
    // where that type is complete.
    ~QbvPortRuleWidget() override;

    QString modelName() const { return m_modelName; }
    void setModelName(const QString& name);
    bool hasArbitraryPort() const;
    // Whether the list of kinds offers "any".
    void setHasArbitraryPort(bool offered);
    int portType() const;
    void setPortType(int index);
    QString portValue() const;
    void setPortValue(const QString& value);

    bool submitStateCheck();
    bool submitCheck();

private slots:
    void comboBoxChanged(int index);

private:
    void initUI();
    void initRegValidator();
    void connectSingleSlot();

    QString m_modelName;
    // There is one validator for each kind that takes a value: one port, a range, several ports.
    QRegularExpressionValidator* m_singleValidator = nullptr;
    QRegularExpressionValidator* m_rangeValidator = nullptr;
    QRegularExpressionValidator* m_multiValidator = nullptr;
    std::unique_ptr<QbvRuleField> m_field;
};
