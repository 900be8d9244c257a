// The simple filter editor: an address rule, a port rule and a protocol
// rule, each switched on by its group box, written as a packet filter
// document (one accept filter whose rules are nested, so all must match)
// and read back from one, with a one-line summary for display.
#pragma once

#include "cselectedprotocoltablemodel.h"
#include "qbvwidget.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

// Forward declarations only: the class holds pointers to these types, so their headers are needed
// only where the widget is built or used.
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;
class QbvAddressRuleWidget;
class QbvPortRuleWidget;
class QbvTableView;
struct QbvXmlElement;

// Exported through QBV_WIDGET_API. The modelName property makes the name readable and writable by
// property name as well as through the two accessors.
class QBV_WIDGET_API QbvSimpleFilterWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString modelName READ modelName WRITE setModelName)
public:
    explicit QbvSimpleFilterWidget(QWidget* parent = nullptr);
    ~QbvSimpleFilterWidget() override;

    void setDocument(QString text);
    QString getDocument();
    // Tells the operator the first fault and answers false.
    bool dialogStateCheck();
    void createFilterDocument();
    QString getFilterSummaryList();
    // Returns m_modelName unchanged. Writes go through setModelName, which is defined out of line.
    QString modelName() const { return m_modelName; }
    void setModelName(const QString& name);

public slots:
    // These names follow the on_<object>_<signal> pattern that QMetaObject::connectSlotsByName
    // links to the clicked signals of children named selectPushButton and removePushButton. Being
    // virtual, a subclass may replace them.
    virtual void on_selectPushButton_clicked();
    virtual void on_removePushButton_clicked();

private:
    void initUI(QWidget* widget);
    void retranslateUi(QWidget* widget);
    QString getAddrType(int code);
    QString getPortType(int code);
    QString getDirection(int index);
    void setAddrDrection(QString direction);
    void setPortDrection(QString direction);
    // These take a non-const reference, so they add to the caller's element rather than return a
    // new one.
    void createIpNode(QbvXmlElement& element, int code, QString value);
    void createPortNode(QbvXmlElement& element, int code, QString value);
    void createProtocolNode(QbvXmlElement& data);
    void readFilterDocument();
    // The readers take const references, so reading a document does not alter its tree.
    void parseRuleNode(const QbvXmlElement& rule);
    // Hands the rule's Data elements to readData and reads its nested rules.
    void parseRuleChildren(const QbvXmlElement& rule, const std::function<void(const QbvXmlElement& data)>& readData);
    void parseAddressNode(const QbvXmlElement& rule);
    void parsePortNode(const QbvXmlElement& rule);
    void parseProtocolNode(const QbvXmlElement& rule);
    void setAddrText(const QbvXmlElement& element, QString side);
    void setPortText(const QbvXmlElement& element, QString side);
    void setProtocolList(const QbvXmlElement& protocol, QString style);
    void connectSingleSlot(QWidget* widget);

    // Backing store of the modelName property.
    QString m_modelName;
    QString document;
    QString protocolStyle;
    QString filterSummary;
    // Held by value, so it is created and destroyed with the widget and needs no separate
    // ownership.
    CSelectedProtocolTableModel selectedProtocolModel;
    QStringList documentProtocolNumbers;

public:
    // Every control and layout pointer starts null, so none may be used before the form has been
    // built. They are public so that code outside the class can reach the controls.
    QVBoxLayout* verticalLayout_2 = nullptr;
    QGroupBox* addressRuleGroupBox = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QGroupBox* groupBox_4 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QbvAddressRuleWidget* qbvAddress1RuleWidget = nullptr;
    QComboBox* addrDirComboBox = nullptr;
    QGroupBox* groupBox_5 = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QbvAddressRuleWidget* qbvAddress2RuleWidget = nullptr;
    QGroupBox* portRuleGroupBox = nullptr;
    QHBoxLayout* horizontalLayout_6 = nullptr;
    QGroupBox* groupBox_6 = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QbvPortRuleWidget* qbvPort1RuleWidget = nullptr;
    QComboBox* portDirComboBox = nullptr;
    QGroupBox* groupBox_7 = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QbvPortRuleWidget* qbvPort2RuleWidget = nullptr;
    QGroupBox* protocolRuleGroupBox = nullptr;
    QHBoxLayout* horizontalLayout_7 = nullptr;
    QbvTableView* selectedProtocolTableView = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QPushButton* selectPushButton = nullptr;
    QPushButton* removePushButton = nullptr;
    QSpacerItem* verticalSpacer = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QPushButton* confirmPushButton = nullptr;
    QPushButton* cancelPushButton = nullptr;
};
