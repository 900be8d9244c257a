// Stands in for the real-time analysis plug-in in the diagnosis tests: a
// threshold registry that keeps and deletes what is registered, and two
// tabbed analysis pages ("故障诊断" and "安全分析") that show a tab per
// action, a badge fed by the action's "badgeValue" signal, and the model
// the clicked tab names, made by class name through the class factory.
// Tests reach it through its properties and invokable members.
#include "AnalysisDataEntry.h"
#include "RealTimeInterfaces.h"
#include "qbvpluginmanager.h"
#include "qbvtabwidget.h"

#include <QAction>
#include <QHeaderView>
#include <QPointer>
#include <QTableView>
#include <QVariant>

namespace {

// Keeps the items in registration order, one list per group.
class StandInRegistry : public EventThresholdInterface {
public:
    // Owns every item it keeps and deletes them when the registry goes.
    ~StandInRegistry() { qDeleteAll(m_items); }
    void registerEventThreshold(EVENT_THRESHOLD_ITEM* item) override
    {
        // Null items and groups other than 0 and 1 are not kept, so ids() only ever sees the two
        // groups it names.
        if (item && (item->group == 0 || item->group == 1))
            m_items.append(item);
    }
    // No grouped lists are offered, and load, save and restore do nothing, so registration can
    // only be seen through ids().
    QMap<QString, CEventThresholdList*>* items() override { return nullptr; }
    void load() override {}
    bool save() override { return true; }
    void restoreDefaults() override {}

    // Gives "group/eventId" for each kept item in registration order, with group 1 as
    // SecurityAnalysis and 0 as FaultDiagonis. For example, a group-1 item whose eventId is
    // ETI_ARP_SCAN gives "SecurityAnalysis/ETI_ARP_SCAN".
    QStringList ids() const
    {
        QStringList out;
        for (const EVENT_THRESHOLD_ITEM* item : m_items)
            out << QStringLiteral("%1/%2").arg(item->group ? QStringLiteral("SecurityAnalysis")
                                                           : QStringLiteral("FaultDiagonis"),
                                                 item->eventId);
        return out;
    }

private:
    QList<EVENT_THRESHOLD_ITEM*> m_items;
};

// A tabbed page: the tiles of the base, a table that shows the model of
// the clicked tile.
class StandInPage : public QbvTabWidget {
public:
    StandInPage()
    {
        // The table is a child of the page, so it is destroyed with it. setWidget gives it to the
        // base as the page's content.
        m_view = new QTableView(this);
        m_view->horizontalHeader()->setStretchLastSection(true);
        setWidget(m_view);
    }

    // Makes a tile for the action, opens the action's model when it is triggered, and forwards its
    // badge signal to the tile. The page then takes the action as its child.
    QWidget* addTab(QAction* action, int index) override
    {
        // Set on the action before the base adds the tile.
        action->setProperty("buttonHeight", 58);
        QWidget* button = QbvTabWidget::addTab(action, index);
        QObject::connect(action, &QAction::triggered, this, [this, action] { showModel(action); });
        // The property is passed unchanged to the string-based connect, so it must already carry
        // the encoded form SIGNAL() produces. "1setBadgeValue(int)" is the form SLOT() produces
        // for the tile's slot.
        const QByteArray badge = action->property("badgeValue").toString().toLocal8Bit();
        // Without a parent there is no sender to connect, and an empty property means the action
        // has no badge.
        if (action->parent() && !badge.isEmpty())
            QObject::connect(action->parent(), badge.constData(), button, "1setBadgeValue(int)");
        // Reparented only after the connect, which used the old parent as the sender. The new
        // parent also lets addedActions() tell the two pages apart.
        action->setParent(this);
        return button;
    }

    QAbstractItemModel* model() const { return m_model; }

    // Replaces the shown model. The old one is deleted, and the factory makes one of the class
    // named by the action's modelName property, with this page as its parent.
    void showModel(QAction* action)
    {
        // m_model is a QPointer, so a model already destroyed elsewhere reads as null here and is
        // not deleted twice.
        delete m_model;
        QObject* made = QbvPluginManager::instance()->newObject(
            action->property("modelName").toString().toLatin1().constData(), this);
        // An unknown class name, or an object that is not a model, leaves the view with no model.
        m_model = qobject_cast<QAbstractItemModel*>(made);
        m_view->setModel(m_model);
        if (!m_model)
            return;
        // columnWidth lists widths as strings, and only as many as both the list and the model's
        // columns allow are applied. For example, {"80","120","60"} on a two-column model sets
        // column 0 to 80 and column 1 to 120.
        const QStringList widths = m_model->property("columnWidth").toStringList();
        for (int i = 0; i < widths.size() && i < m_model->columnCount(); ++i)
            m_view->setColumnWidth(i, widths.at(i).toInt());
    }

private:
    QTableView* m_view;
    QPointer<QAbstractItemModel> m_model;
};

class StandInPages : public AnalysisIntrtface {
public:
    StandInPage diagnosis;
    StandInPage security;
    // Each diagnosis and security action with its index, in call order. Top actions are not
    // recorded.
    QList<QPair<QAction*, int>> added;

    void addTopAnalysisAction(QAction*, int) override {}
    void addDiagnosisAction(QAction* action, int index) override
    {
        added.append(qMakePair(action, index));
        diagnosis.addTab(action, index);
    }
    void addSecurityAnalysisAction(QAction* action, int index) override
    {
        added.append(qMakePair(action, index));
        security.addTab(action, index);
    }
};

} // namespace

class TestLiveAnalysisPlugin : public QObject, public RealTimeAnalysisInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID RealTimeAnalysisInterface_iid)
    Q_INTERFACES(QbvPluginInterface RealTimeAnalysisInterface)
    Q_PROPERTY(quint32 gateway READ gatewayAddress WRITE setGateway)
    Q_PROPERTY(QStringList thresholdIds READ thresholdIds)
public:
    // Only the diagnosis page gets an object name, so it can be looked up by that name.
    TestLiveAnalysisPlugin() { m_pages.diagnosis.setObjectName(QStringLiteral("diagnosisPage")); }

    int initialize(QbvPluginManager*) override { return 0; }
    QString name() override { return QStringLiteral("TestLiveAnalysis"); }
    void analysisStarting() override {}

    ToolBarInterface* toolBarInterface() override { return nullptr; }
    WorkspaceInterface* workspaceInterface() override { return nullptr; }
    // Both interfaces handed out are members, valid for as long as the plug-in object lives.
    AnalysisIntrtface* analysisInterface() override { return &m_pages; }
    ReferenceValueInterface* referenceValueInterface() override { return nullptr; }
    EventThresholdInterface* eventThresholdInterface() override { return &m_registry; }
    StatisticsGroupsInterface* statisticsGroupsInterface() override { return nullptr; }
    QList<QTreeWidgetItem*> adapterList() override { return {}; }
    AnalysisControlInterface* analysisControlInterface() override { return nullptr; }
    void reloadReferenceValueWidget() override {}
    quint32 gatewayAddress() override { return m_gateway; }

    void setGateway(quint32 gateway) { m_gateway = gateway; }
    QStringList thresholdIds() const { return m_registry.ids(); }

    // "page:index:objectName" of every action added, in order.
    Q_INVOKABLE QStringList addedActions() const
    {
        QStringList out;
        for (const auto& entry : m_pages.added) {
            // The page is told by the action's parent, which addTab set. For example, an action
            // named "scan" added to the security page at index 3 gives "security:3:scan".
            const bool security = entry.first->parent() == &m_pages.security;
            out << QStringLiteral("%1:%2:%3")
                       .arg(security ? QStringLiteral("security") : QStringLiteral("diagnosis"))
                       .arg(entry.second)
                       .arg(entry.first->objectName());
        }
        return out;
    }
    // Returns the page itself, so it can be shown or searched for its tiles.
    Q_INVOKABLE QWidget* page(bool security) { return security ? &m_pages.security : &m_pages.diagnosis; }
    Q_INVOKABLE QObject* pageModel(bool security) const
    {
        return security ? m_pages.security.model() : m_pages.diagnosis.model();
    }

private:
    StandInRegistry m_registry;
    StandInPages m_pages;
    quint32 m_gateway = 0;
};

#include "testliveanalysis.moc"
