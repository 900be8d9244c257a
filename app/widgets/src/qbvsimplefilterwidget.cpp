/*
 * Edits a packet filter made of up to three rules (address, port and protocol), each in a
 * checkable group, and turns it into XML text and back. The address and port groups each hold a
 * left rule widget without "any", a right one with it, and a direction list; the protocol group
 * shows CSelectedProtocolTableModel, filled through CProtocolDialog. Callers run dialogStateCheck,
 * then createFilterDocument, which fills document and filterSummary. setDocument reads such text
 * back: it checks the groups, fills the widgets and rebuilds the protocol table. The code tables
 * below map kinds and directions to the text stored in the document.
 */
#include "qbvsimplefilterwidget.h"

#include "cprotocoldialog.h"
#include "qbvaddressrulewidget.h"
#include "qbvportrulewidget.h"
#include "qbvdialogparts.h"
#include "qbvrulefield.h"
#include "qbvtableview.h"
#include "qbvxmlelement.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

// Stored text by index of the direction lists, whose three entries retranslateUi labels in this
// order.
const char* const kDirections[] = {"right", "left", "double"};
// Address type codes; code 0 stands for "any" on the right-hand widget.
const char* const kAddressTypes[] = {"unknown", "physical", "singleip", "rangeip", "ipmask"};
// Port codes equal the port widget's kinds: 0 any, 1 single, 2 range, 3 multi.
const char* const kPortTypes[] = {"unknown", "single", "range", "multi"};

template <size_t N>
QString codeText(const char* const (&texts)[N], int code)
{
    // Returns the code's text, or an empty string when the code is outside the table, such as 4 or
    // -1 for kPortTypes.
    return code >= 0 && code < int(N) ? QString::fromLatin1(texts[code]) : QString();
}

template <size_t N>
int textCode(const char* const (&texts)[N], const QString& text)
{
    // Exact, case-sensitive match; returns -1 when the text is absent.
    for (size_t i = 0; i < N; ++i) {
        if (text == QLatin1String(texts[i]))
            return int(i);
    }
    return -1;
}

// Address kinds and port kinds as list entries of the widgets without
// "any" (the left ones); the entry is the code less 1.
int addressEntry(const QString& type)
{
    // For example, "rangeip" is code 3, which is entry 2 on the left widget, while the right
    // widget gets entry 3. "unknown" or an unlisted type gives -1, and the widget's kind stays as
    // it was.
    const int code = textCode(kAddressTypes, type);
    return code >= 1 ? code - 1 : -1;
}

int portEntry(const QString& type)
{
    const int code = textCode(kPortTypes, type);
    return code >= 1 ? code - 1 : -1;
}

QbvXmlElement ruleElement(const QString& type)
{
    // Every rule element gets its type and a fixed not="false"; the reader looks only at type.
    QbvXmlElement rule(QStringLiteral("Rule"));
    rule.setAttribute(QStringLiteral("type"), type);
    rule.setAttribute(QStringLiteral("not"), QStringLiteral("false"));
    return rule;
}

} // namespace

// ---- CSelectedProtocolTableModel ----------------------------------------------

CSelectedProtocolTableModel::CSelectedProtocolTableModel(QObject* parent) : QAbstractTableModel(parent)
{
    // Two columns: protocol name, then description.
    m_header = QStringList{QCoreApplication::translate("CSelectedProtocolTableModel", "协议"),
                           QCoreApplication::translate("CSelectedProtocolTableModel", "描述")};
}

CSelectedProtocolTableModel::~CSelectedProtocolTableModel()
{
    // Rows are heap objects owned by the model.
    qDeleteAll(m_rows);
}

int CSelectedProtocolTableModel::rowCount(const QModelIndex& parent) const
{
    // Flat table: a valid parent has no children.
    return parent.isValid() ? 0 : m_rows.size();
}

int CSelectedProtocolTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_header.size();
}

QVariant CSelectedProtocolTableModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows.size() ||
        index.column() >= m_header.size())
        return QVariant();
    const SelectedProtocolRow* row = m_rows.at(index.row());
    // Column 0 is the name; any other column is the description.
    return index.column() == 0 ? row->name : row->description;
}

QVariant CSelectedProtocolTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    // The vertical header numbers rows from 1.
    if (orientation == Qt::Vertical)
        return section + 1;
    return section >= 0 && section < m_header.size() ? QVariant(m_header.at(section)) : QVariant();
}

void CSelectedProtocolTableModel::clear()
{
    // The early return avoids announcing the invalid range 0 to -1 for an empty table.
    if (m_rows.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, m_rows.size() - 1);
    qDeleteAll(m_rows);
    m_rows.clear();
    endRemoveRows();
}

void CSelectedProtocolTableModel::setProtocols(const QStringList& list)
{
    clear();
    // The list is flat triples of number, name and description, and a trailing one or two items
    // are ignored, so seven items make two rows. A non-numeric number reads as 0.
    for (int at = 0; at + 2 < list.size(); at += 3) {
        auto* row = new SelectedProtocolRow;
        row->number = list.at(at).toInt();
        row->name = list.at(at + 1);
        row->description = list.at(at + 2);
        // Each row is announced on its own so attached views stay in step.
        beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
        m_rows.append(row);
        endInsertRows();
    }
}

QStringList CSelectedProtocolTableModel::protocolNumbers() const
{
    QStringList numbers;
    // Numbers are returned as text, in row order.
    for (const SelectedProtocolRow* row : m_rows)
        numbers.append(QString::number(row->number));
    return numbers;
}

void CSelectedProtocolTableModel::removeIndexes(QModelIndexList indexes)
{
    // Sorting by row and walking from the end lets each removal leave the rows still to remove at
    // their places; rows 1 and 3 go as 3, then 1.
    std::sort(indexes.begin(), indexes.end());
    for (int i = indexes.size() - 1; i >= 0; --i) {
        const int row = indexes.at(i).row();
        // The same row may be named twice (several columns): once is enough.
        if (row < 0 || row >= m_rows.size() || (i > 0 && indexes.at(i - 1).row() == row))
            continue;
        beginRemoveRows(QModelIndex(), row, row);
        delete m_rows.takeAt(row);
        endRemoveRows();
    }
}

// ---- QbvSimpleFilterWidget -----------------------------------------------------

QbvSimpleFilterWidget::QbvSimpleFilterWidget(QWidget* parent) : QWidget(parent)
{
    initUI(this);
    // The model is a member, so the view can receive it only after initUI has created the view.
    selectedProtocolTableView->setModel(&selectedProtocolModel);
}

QbvSimpleFilterWidget::~QbvSimpleFilterWidget()
{
    // The view goes with the widget's children, after the model it shows.
    selectedProtocolTableView->setModel(nullptr);
}

void QbvSimpleFilterWidget::initUI(QWidget* widget)
{
    if (widget->objectName().isEmpty())
        widget->setObjectName(QStringLiteral("Widget"));
    widget->resize(487, 624);
    auto named = [](auto* object, const char* name) {
        object->setObjectName(QLatin1String(name));
        return object;
    };

    verticalLayout_2 = named(new QVBoxLayout(widget), "verticalLayout_2");

    addressRuleGroupBox = named(new QGroupBox(widget), "addressRuleGroupBox");
    // Groups start unchecked; the checked groups decide which rules the document gets.
    addressRuleGroupBox->setCheckable(true);
    addressRuleGroupBox->setChecked(false);
    horizontalLayout_3 = named(new QHBoxLayout(addressRuleGroupBox), "horizontalLayout_3");
    groupBox_4 = named(new QGroupBox(addressRuleGroupBox), "groupBox_4");
    horizontalLayout = named(new QHBoxLayout(groupBox_4), "horizontalLayout");
    qbvAddress1RuleWidget = named(new QbvAddressRuleWidget(groupBox_4), "qbvAddress1RuleWidget");
    // Left widgets lack "any", which is why createFilterDocument adds leftKindOffset to their
    // kinds.
    qbvAddress1RuleWidget->setHasArbitraryAddress(false);
    horizontalLayout->addWidget(qbvAddress1RuleWidget);
    horizontalLayout_3->addWidget(groupBox_4);
    addrDirComboBox = named(new QComboBox(addressRuleGroupBox), "addrDirComboBox");
    addrDirComboBox->setMinimumSize(80, 0);
    // Three blank entries, labelled by retranslateUi; their order must match kDirections.
    addrDirComboBox->addItems({QString(), QString(), QString()});
    horizontalLayout_3->addWidget(addrDirComboBox);
    groupBox_5 = named(new QGroupBox(addressRuleGroupBox), "groupBox_5");
    horizontalLayout_2 = named(new QHBoxLayout(groupBox_5), "horizontalLayout_2");
    qbvAddress2RuleWidget = named(new QbvAddressRuleWidget(groupBox_5), "qbvAddress2RuleWidget");
    // The right address widget offers "any", set here through its property.
    qbvAddress2RuleWidget->setProperty("hasArbitraryAddress", true);
    horizontalLayout_2->addWidget(qbvAddress2RuleWidget);
    horizontalLayout_3->addWidget(groupBox_5);
    verticalLayout_2->addWidget(addressRuleGroupBox);

    portRuleGroupBox = named(new QGroupBox(widget), "portRuleGroupBox");
    portRuleGroupBox->setCheckable(true);
    portRuleGroupBox->setChecked(false);
    horizontalLayout_6 = named(new QHBoxLayout(portRuleGroupBox), "horizontalLayout_6");
    groupBox_6 = named(new QGroupBox(portRuleGroupBox), "groupBox_6");
    horizontalLayout_4 = named(new QHBoxLayout(groupBox_6), "horizontalLayout_4");
    qbvPort1RuleWidget = named(new QbvPortRuleWidget(groupBox_6), "qbvPort1RuleWidget");
    qbvPort1RuleWidget->setHasArbitraryPort(false);
    horizontalLayout_4->addWidget(qbvPort1RuleWidget);
    horizontalLayout_6->addWidget(groupBox_6);
    portDirComboBox = named(new QComboBox(portRuleGroupBox), "portDirComboBox");
    portDirComboBox->setMinimumSize(80, 0);
    portDirComboBox->addItems({QString(), QString(), QString()});
    horizontalLayout_6->addWidget(portDirComboBox);
    groupBox_7 = named(new QGroupBox(portRuleGroupBox), "groupBox_7");
    horizontalLayout_5 = named(new QHBoxLayout(groupBox_7), "horizontalLayout_5");
    // The right port widget is left unchanged, so it keeps QbvRuleField's default of offering
    // "any".
    qbvPort2RuleWidget = named(new QbvPortRuleWidget(groupBox_7), "qbvPort2RuleWidget");
    horizontalLayout_5->addWidget(qbvPort2RuleWidget);
    horizontalLayout_6->addWidget(groupBox_7);
    verticalLayout_2->addWidget(portRuleGroupBox);

    protocolRuleGroupBox = named(new QGroupBox(widget), "protocolRuleGroupBox");
    protocolRuleGroupBox->setCheckable(true);
    protocolRuleGroupBox->setChecked(false);
    horizontalLayout_7 = named(new QHBoxLayout(protocolRuleGroupBox), "horizontalLayout_7");
    selectedProtocolTableView = named(new QbvTableView(protocolRuleGroupBox), "selectedProtocolTableView");
    // Only one row can be selected, so each click of the remove button takes off one protocol.
    selectedProtocolTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    selectedProtocolTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    selectedProtocolTableView->horizontalHeader()->setHighlightSections(false);
    selectedProtocolTableView->horizontalHeader()->setStretchLastSection(true);
    selectedProtocolTableView->verticalHeader()->setHighlightSections(false);
    horizontalLayout_7->addWidget(selectedProtocolTableView);
    verticalLayout = named(new QVBoxLayout(), "verticalLayout");
    selectPushButton = named(new QPushButton(protocolRuleGroupBox), "selectPushButton");
    verticalLayout->addWidget(selectPushButton);
    removePushButton = named(new QPushButton(protocolRuleGroupBox), "removePushButton");
    verticalLayout->addWidget(removePushButton);
    verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout->addItem(verticalSpacer);
    horizontalLayout_7->addLayout(verticalLayout);
    verticalLayout_2->addWidget(protocolRuleGroupBox);

    horizontalLayout_8 = named(new QHBoxLayout(), "horizontalLayout_8");
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_8->addItem(horizontalSpacer);
    confirmPushButton = named(new QPushButton(widget), "confirmPushButton");
    horizontalLayout_8->addWidget(confirmPushButton);
    cancelPushButton = named(new QPushButton(widget), "cancelPushButton");
    horizontalLayout_8->addWidget(cancelPushButton);
    verticalLayout_2->addLayout(horizontalLayout_8);

    retranslateUi(widget);
    // Wires the on_<name>_clicked slots by object name, so the button names above must not change.
    QMetaObject::connectSlotsByName(widget);
}

void QbvSimpleFilterWidget::retranslateUi(QWidget* widget)
{
    // Form texts use the "Widget" translation context; only the remove button uses the class's
    // own.
    auto form = [](const char* text) { return QCoreApplication::translate("Widget", text); };
    widget->setWindowTitle(form("Dialog"));
    addressRuleGroupBox->setTitle(form("地址规则"));
    groupBox_4->setTitle(form("地址1"));
    addrDirComboBox->setItemText(0, form("地址1->2"));
    addrDirComboBox->setItemText(1, form("地址1<-2"));
    addrDirComboBox->setItemText(2, form("地址1<->2"));
    groupBox_5->setTitle(form("地址2"));
    portRuleGroupBox->setTitle(form("端口规则"));
    groupBox_6->setTitle(form("端口1"));
    portDirComboBox->setItemText(0, form("端口1->2"));
    portDirComboBox->setItemText(1, form("端口1<-2"));
    portDirComboBox->setItemText(2, form("端口1<->2"));
    groupBox_7->setTitle(form("端口2"));
    protocolRuleGroupBox->setTitle(form("协议规则"));
    selectPushButton->setText(form("选择"));
    removePushButton->setText(tr("移除"));
    confirmPushButton->setText(form("确定"));
    cancelPushButton->setText(form("取消"));
}

void QbvSimpleFilterWidget::connectSingleSlot(QWidget*) {}

void QbvSimpleFilterWidget::setModelName(const QString& name)
{
    if (m_modelName != name)
        m_modelName = name;
}

QString QbvSimpleFilterWidget::getDocument()
{
    return document;
}

QString QbvSimpleFilterWidget::getFilterSummaryList()
{
    return filterSummary;
}

QString QbvSimpleFilterWidget::getAddrType(int code)
{
    // Empty for codes outside kAddressTypes.
    return codeText(kAddressTypes, code);
}

QString QbvSimpleFilterWidget::getPortType(int code)
{
    return codeText(kPortTypes, code);
}

QString QbvSimpleFilterWidget::getDirection(int index)
{
    return codeText(kDirections, index);
}

void QbvSimpleFilterWidget::setAddrDrection(QString direction)
{
    // An unknown direction text leaves the list as it was.
    const int index = textCode(kDirections, direction);
    if (index >= 0)
        addrDirComboBox->setCurrentIndex(index);
}

void QbvSimpleFilterWidget::setPortDrection(QString direction)
{
    const int index = textCode(kDirections, direction);
    if (index >= 0)
        portDirComboBox->setCurrentIndex(index);
}

// ---- Checking ------------------------------------------------------------------

bool QbvSimpleFilterWidget::dialogStateCheck()
{
    const bool address = addressRuleGroupBox->isChecked();
    const bool port = portRuleGroupBox->isChecked();
    const bool protocol = protocolRuleGroupBox->isChecked();
    if (!address && !port && !protocol) {
        // With no group checked, the user is prompted at the address group and the check stops.
        qbvAskToFillIn(addressRuleGroupBox, tr("请至少选择一个规则！"));
        return false;
    }
    // The left side is checked first; if it fails, the right side is not checked at all.
    if (address && (!qbvAddress1RuleWidget->submitCheck() || !qbvAddress2RuleWidget->submitCheck()))
        return false;
    if (port && (!qbvPort1RuleWidget->submitCheck() || !qbvPort2RuleWidget->submitCheck()))
        return false;
    // A checked protocol group needs at least one row.
    if (protocol && selectedProtocolModel.rowCount() == 0) {
        qbvAskToFillIn(selectedProtocolTableView, tr("请先选择协议."));
        return false;
    }
    return true;
}

// ---- Building ------------------------------------------------------------------

void QbvSimpleFilterWidget::createIpNode(QbvXmlElement& element, int code, QString value)
{
    // The type is written first for every code; code 0 and unknown codes add nothing else, not
    // even applyalias.
    element.setAttribute(QStringLiteral("type"), getAddrType(code));
    QString first;
    QString second;
    switch (code) {
    case 1:
        element.setAttribute(QStringLiteral("phyaddr"), value);
        break;
    case 2:
        element.setAttribute(QStringLiteral("ipaddr"), value);
        break;
    case 3:
        qbvSplitPair(value, QLatin1Char('-'), &first, &second);
        element.setAttribute(QStringLiteral("ipaddr1"), first);
        element.setAttribute(QStringLiteral("ipaddr2"), second);
        break;
    case 4:
        // Mask text splits at '/' into address and mask, with the bit count fixed at -1.
        qbvSplitPair(value, QLatin1Char('/'), &first, &second);
        element.setAttribute(QStringLiteral("ipaddr"), first);
        element.setAttribute(QStringLiteral("ipmask"), second);
        element.setAttribute(QStringLiteral("mask_bit_count"), QStringLiteral("-1"));
        break;
    default:
        return;
    }
    element.setAttribute(QStringLiteral("applyalias"), QStringLiteral("false"));
}

void QbvSimpleFilterWidget::createPortNode(QbvXmlElement& element, int code, QString value)
{
    // Only codes 1 to 3 write more than the type.
    element.setAttribute(QStringLiteral("type"), getPortType(code));
    QStringList ports;
    switch (code) {
    case 1:
        ports = QStringList{value};
        break;
    case 2:
        ports = value.split(QLatin1Char('-'));
        break;
    case 3:
        ports = value.split(QLatin1Char(','));
        break;
    default:
        return;
    }
    // The count is the number of parts: "80,443,8080" gives count 3 and three Port children, and a
    // range gives 2.
    element.setAttribute(QStringLiteral("count"), QString::number(ports.size()));
    for (const QString& port : qAsConst(ports))
        element.appendChild(QStringLiteral("Port")).text = port;
    element.setAttribute(QStringLiteral("applyalias"), QStringLiteral("false"));
}

void QbvSimpleFilterWidget::createProtocolNode(QbvXmlElement& data)
{
    // One Protocol element per table row, in row order.
    const QStringList numbers = selectedProtocolModel.protocolNumbers();
    for (int row = 0; row < numbers.size(); ++row) {
        data.appendChild(QStringLiteral("Protocol")).setAttribute(QStringLiteral("numbers"), numbers.at(row));
        // The summary lists the names from column 0 with a comma after each, and chop removes the
        // last one.
        filterSummary += selectedProtocolModel.index(row, 0).data().toString() + QLatin1Char(',');
    }
    filterSummary.chop(1);
}

void QbvSimpleFilterWidget::createFilterDocument()
{
    // Made again at every "确定" of a dialog that stayed open.
    filterSummary.clear();
    QbvXmlElement root(QStringLiteral("PacketFilter"));
    root.setAttribute(QStringLiteral("version"), QStringLiteral("820"));
    QbvXmlElement filter(QStringLiteral("Filter"));
    filter.setAttribute(QStringLiteral("name"), QStringLiteral("Filter"));
    filter.setAttribute(QStringLiteral("color"), QStringLiteral("000000"));
    filter.setAttribute(QStringLiteral("desc"), QString());
    filter.setAttribute(QStringLiteral("type"), QStringLiteral("1"));
    filter.setAttribute(QStringLiteral("enable"), QStringLiteral("true"));

    // The checked rules, outermost first; each holds the next after its Data.
    QVector<QbvXmlElement> rules;
    const int leftKindOffset = 1;  // the left lists lack "any"
    if (addressRuleGroupBox->isChecked()) {
        // Spaces are removed from address values before they are written and summarized.
        const QString a1 = qbvAddress1RuleWidget->property("addrValue").toString().remove(QLatin1Char(' '));
        const QString a2 = qbvAddress2RuleWidget->property("addrValue").toString().remove(QLatin1Char(' '));
        QbvXmlElement rule = ruleElement(QStringLiteral("address"));
        QbvXmlElement& data = rule.appendChild(QStringLiteral("Data"));
        // The direction text comes from the list index through kDirections; index -1 gives an
        // empty attribute.
        data.setAttribute(QStringLiteral("direction"), getDirection(addrDirComboBox->currentIndex()));
        createIpNode(data.appendChild(QStringLiteral("Address1")),
                     qbvAddress1RuleWidget->property("addrType").toInt() + leftKindOffset, a1);
        createIpNode(data.appendChild(QStringLiteral("Address2")),
                     qbvAddress2RuleWidget->property("addrType").toInt(), a2);
        rules.append(rule);
        // Address part of the summary, with the translated word for "any" in place of an empty
        // side.
        filterSummary += tr("地址1:") + (a1.isEmpty() ? tr("任意") : a1) + QLatin1Char(';') + tr("地址2:") +
                         (a2.isEmpty() ? tr("任意") : a2);
    }
    if (portRuleGroupBox->isChecked()) {
        // Port values are taken as typed, with no spaces removed.
        const QString p1 = qbvPort1RuleWidget->property("portValue").toString();
        const QString p2 = qbvPort2RuleWidget->property("portValue").toString();
        QbvXmlElement rule = ruleElement(QStringLiteral("port"));
        QbvXmlElement& data = rule.appendChild(QStringLiteral("Data"));
        data.setAttribute(QStringLiteral("direction"), getDirection(portDirComboBox->currentIndex()));
        createPortNode(data.appendChild(QStringLiteral("Port1")),
                       qbvPort1RuleWidget->property("portType").toInt() + leftKindOffset, p1);
        createPortNode(data.appendChild(QStringLiteral("Port2")), qbvPort2RuleWidget->property("portType").toInt(),
                       p2);
        rules.append(rule);
        // Port part of the summary, in the same shape; a ';' separates it from an address part
        // before it.
        auto side = [this](const QString& name, const QString& value) {
            return name + (value.isEmpty() ? tr(":任意") : QStringLiteral(":") + value);
        };
        if (!filterSummary.isEmpty())
            filterSummary += QLatin1Char(';');
        filterSummary += side(tr("端口1"), p1) + QLatin1Char(';') + side(tr("端口2"), p2);
    }
    if (protocolRuleGroupBox->isChecked()) {
        // Protocol part, separated from any earlier part in the same way.
        if (!filterSummary.isEmpty())
            filterSummary += tr(";");
        filterSummary += tr("协议:");
        QbvXmlElement rule = ruleElement(QStringLiteral("protocol"));
        QbvXmlElement& data = rule.appendChild(QStringLiteral("Data"));
        // Style chosen last in the protocol dialog.
        data.setAttribute(QStringLiteral("style"), protocolStyle);
        createProtocolNode(data);
        rules.append(rule);
    }
    // Runs from the innermost rule outwards, so each rule already holds the ones inside it when it
    // is added to its parent. With address and port checked, Filter holds the address Rule, which
    // holds its Data and then the port Rule.
    for (int i = rules.size() - 1; i > 0; --i)
        rules[i - 1].children.append(rules.at(i));
    if (!rules.isEmpty())
        filter.children.append(rules.first());
    root.children.append(filter);
    document = qbvWriteXml(root);
}

// ---- Reading -------------------------------------------------------------------

void QbvSimpleFilterWidget::setDocument(QString text)
{
    // The text is kept as given even when it does not parse.
    document = text;
    readFilterDocument();

    // The dialog only turns the numbers gathered during reading into the number, name and
    // description triples that setProtocols reads.
    CProtocolDialog dialog;
    dialog.setSelectedList(documentProtocolNumbers);
    selectedProtocolModel.setProtocols(dialog.selectedList());
}

void QbvSimpleFilterWidget::readFilterDocument()
{
    QbvXmlElement root;
    // A failed parse or a root other than PacketFilter changes nothing.
    if (!qbvReadXml(document, &root) || root.tag != QLatin1String("PacketFilter"))
        return;
    for (const QbvXmlElement& filter : qAsConst(root.children)) {
        if (filter.tag != QLatin1String("Filter"))
            continue;
        // Only Rule children of a Filter start parsing; deeper rules are reached through
        // parseRuleChildren.
        for (const QbvXmlElement& rule : filter.children) {
            if (rule.tag == QLatin1String("Rule"))
                parseRuleNode(rule);
        }
    }
}

void QbvSimpleFilterWidget::parseRuleNode(const QbvXmlElement& rule)
{
    // A known type checks its group before filling it; other types are ignored.
    const QString type = rule.attribute(QStringLiteral("type"));
    if (type == QLatin1String("address")) {
        addressRuleGroupBox->setChecked(true);
        parseAddressNode(rule);
    } else if (type == QLatin1String("port")) {
        portRuleGroupBox->setChecked(true);
        parsePortNode(rule);
    } else if (type == QLatin1String("protocol")) {
        protocolRuleGroupBox->setChecked(true);
        parseProtocolNode(rule);
    }
}

void QbvSimpleFilterWidget::parseRuleChildren(const QbvXmlElement& rule,
                                              const std::function<void(const QbvXmlElement& data)>& readData)
{
    // Data goes to the callback and a nested Rule recurses, which reads the chain written by
    // createFilterDocument whatever order the rules nest in.
    for (const QbvXmlElement& child : rule.children) {
        if (child.tag == QLatin1String("Data"))
            readData(child);
        else if (child.tag == QLatin1String("Rule"))
            parseRuleNode(child);
    }
}

void QbvSimpleFilterWidget::parseAddressNode(const QbvXmlElement& rule)
{
    parseRuleChildren(rule, [this](const QbvXmlElement& data) {
        // The direction is set before the sides; an unknown direction text keeps the current one.
        setAddrDrection(data.attribute(QStringLiteral("direction")));
        for (const QbvXmlElement& address : data.children) {
            if (address.tag == QLatin1String("Address1"))
                setAddrText(address, QStringLiteral("left"));
            else if (address.tag == QLatin1String("Address2"))
                setAddrText(address, QStringLiteral("right"));
        }
    });
}

void QbvSimpleFilterWidget::parsePortNode(const QbvXmlElement& rule)
{
    parseRuleChildren(rule, [this](const QbvXmlElement& data) {
        setPortDrection(data.attribute(QStringLiteral("direction")));
        for (const QbvXmlElement& port : data.children) {
            if (port.tag == QLatin1String("Port1"))
                setPortText(port, QStringLiteral("left"));
            else if (port.tag == QLatin1String("Port2"))
                setPortText(port, QStringLiteral("right"));
        }
    });
}

void QbvSimpleFilterWidget::parseProtocolNode(const QbvXmlElement& rule)
{
    // Each Protocol element adds its numbers; the style is passed on but setProtocolList does not
    // use it.
    parseRuleChildren(rule, [this](const QbvXmlElement& data) {
        for (const QbvXmlElement& protocol : data.children) {
            if (protocol.tag == QLatin1String("Protocol"))
                setProtocolList(protocol, data.attribute(QStringLiteral("style")));
        }
    });
}

void QbvSimpleFilterWidget::setAddrText(const QbvXmlElement& element, QString side)
{
    const QString type = element.attribute(QStringLiteral("type"));
    const int entry = addressEntry(type);
    QString value;
    if (type == QLatin1String("physical"))
        value = element.attribute(QStringLiteral("phyaddr"));
    else if (type == QLatin1String("singleip"))
        value = element.attribute(QStringLiteral("ipaddr"));
    else if (type == QLatin1String("rangeip"))
        value = element.attribute(QStringLiteral("ipaddr1")) + QLatin1Char('-') +
                element.attribute(QStringLiteral("ipaddr2"));
    else if (type == QLatin1String("ipmask"))
        value = element.attribute(QStringLiteral("ipaddr")) + QLatin1Char('/') +
                element.attribute(QStringLiteral("ipmask"));
    const bool left = side == QLatin1String("left");
    QbvAddressRuleWidget* widget = left ? qbvAddress1RuleWidget : qbvAddress2RuleWidget;
    // The right widget lists "any" first, hence entry + 1. The type is set before the value.
    if (entry >= 0)
        widget->setProperty("addrType", left ? entry : entry + 1);
    widget->setProperty("addrValue", value);
}

void QbvSimpleFilterWidget::setPortText(const QbvXmlElement& element, QString side)
{
    const QString type = element.attribute(QStringLiteral("type"));
    const int entry = portEntry(type);
    // Joiner for the Port texts; a single port has one Port and needs none.
    const QString separator = type == QLatin1String("range") ? QStringLiteral("-")
                              : type == QLatin1String("multi") ? QStringLiteral(",")
                                                               : QString();
    QString value;
    if (entry >= 0) {
        for (const QbvXmlElement& port : element.children) {
            if (port.tag != QLatin1String("Port"))
                continue;
            // A range with Ports 80 and 90 gives "80-90".
            if (value.isEmpty())
                value = port.text;
            else
                value += separator + port.text;
        }
    }
    const bool left = side == QLatin1String("left");
    QbvPortRuleWidget* widget = left ? qbvPort1RuleWidget : qbvPort2RuleWidget;
    // The type is set before the value because changing the port widget's kind empties its field.
    if (entry >= 0)
        widget->setProperty("portType", left ? entry : entry + 1);
    widget->setProperty("portValue", value);
}

void QbvSimpleFilterWidget::setProtocolList(const QbvXmlElement& protocol, QString)
{
    // Numbers are collected for setDocument to resolve after the read.
    documentProtocolNumbers.append(protocol.attribute(QStringLiteral("numbers")));
}

// ---- Protocol table ------------------------------------------------------------

void QbvSimpleFilterWidget::on_selectPushButton_clicked()
{
    CProtocolDialog dialog(this);
    // The dialog starts from the numbers already in the table.
    dialog.setSelectedList(selectedProtocolModel.protocolNumbers());
    // Only an accepted dialog (result 1) replaces the rows.
    if (dialog.exec() != 1)
        return;
    selectedProtocolModel.setProtocols(dialog.selectedList());
    // Display mode 0 stores "list" and 1 stores "tree"; any other mode keeps the previous style.
    const int mode = dialog.displayMode();
    if (mode == 0)
        protocolStyle = QStringLiteral("list");
    else if (mode == 1)
        protocolStyle = QStringLiteral("tree");
}

void QbvSimpleFilterWidget::on_removePushButton_clicked()
{
    QItemSelectionModel* selection = selectedProtocolTableView->selectionModel();
    // selectedRows(0) gives one index per fully selected row. With no selection model or no
    // selection, the user is prompted.
    const QModelIndexList rows = selection ? selection->selectedRows(0) : QModelIndexList();
    if (rows.isEmpty()) {
        qbvAskToFillIn(selectedProtocolTableView, tr("请先选择协议."));
        return;
    }
    selectedProtocolModel.removeIndexes(rows);
}
