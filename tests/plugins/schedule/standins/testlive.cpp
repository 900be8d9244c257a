// Stands in for the real-time analysis plug-in in the scheduling tests: two
// adapter rows (or those of the application's "adapterRows" property, each
// "name|id", while it is set; "adapterListShown" counts the pages that show
// them; "fastestAdapterMbps" is their fastest speed) and an analysis control that records every call in the
// application's "scheduleLog" property. A start is refused while the
// application's "refuseStart" property is true or "now", and under way but
// then refused while it is "later"; the outcome comes from the event loop,
// as the analysis tells it. While it is "held" a start stays under way (as
// adapters slow to open) until the action "finishStart" lets it run,
// "failStart" tells that its capture could not start, or a stop ends it
// unstarted. isStarting() is also true while the property "otherStart" is
// (the operator's start, or a restart, under way); each change of its
// answer is told as the analysis tells it. The action "stopAnalysis" plays
// the operator's stop of the analysis pages (nothing is connected to it
// once it was given back).
#include "RealTimeInterfaces.h"

#include <QAction>
#include <QCoreApplication>
#include <QDynamicPropertyChangeEvent>
#include <QTreeWidgetItem>

#include <functional>
#include <utility>

namespace {

void logEvent(const QString& event)
{
    QObject* app = QCoreApplication::instance();
    app->setProperty("scheduleLog", app->property("scheduleLog").toStringList() << event);
}

QTreeWidgetItem* adapterRow(const QString& name, const QString& id)
{
    auto* row = new QTreeWidgetItem();
    row->setText(0, name);
    row->setText(8, id);
    return row;
}

} // namespace

class TestLivePlugin : public QObject, public RealTimeAnalysisInterface, public AnalysisControlInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID RealTimeAnalysisInterface_iid)
    Q_INTERFACES(QbvPluginInterface RealTimeAnalysisInterface)
public:
    TestLivePlugin()
        : m_stop(new QAction(QStringLiteral("停止"), this)), m_finish(new QAction(this)), m_fail(new QAction(this))
    {
        m_stop->setObjectName(QStringLiteral("stopAnalysis"));
        m_finish->setObjectName(QStringLiteral("finishStart"));
        m_fail->setObjectName(QStringLiteral("failStart"));
        connect(m_finish, &QAction::triggered, this, [this] { endHeldStart(true); });
        connect(m_fail, &QAction::triggered, this, [this] { endHeldStart(false); });
        QCoreApplication::instance()->installEventFilter(this);
        m_rows << adapterRow(QStringLiteral("测试网卡一"), QStringLiteral("bvnpd://test0"))
               << adapterRow(QStringLiteral("测试网卡二"), QStringLiteral("bvnpd://test1"));
    }
    ~TestLivePlugin() override
    {
        qDeleteAll(m_rows);
        qDeleteAll(m_givenRows);
    }

    int initialize(QbvPluginManager*) override { return 0; }
    QString name() override { return QStringLiteral("TestLive"); }
    void analysisStarting() override {}

    ToolBarInterface* toolBarInterface() override { return nullptr; }
    WorkspaceInterface* workspaceInterface() override { return nullptr; }
    AnalysisIntrtface* analysisInterface() override { return nullptr; }
    ReferenceValueInterface* referenceValueInterface() override { return nullptr; }
    EventThresholdInterface* eventThresholdInterface() override { return nullptr; }
    StatisticsGroupsInterface* statisticsGroupsInterface() override { return nullptr; }
    QList<QTreeWidgetItem*> adapterList() override
    {
        const QStringList given = QCoreApplication::instance()->property("adapterRows").toStringList();
        if (given.isEmpty())
            return m_rows;
        qDeleteAll(m_givenRows);
        m_givenRows.clear();
        for (const QString& row : given)
            m_givenRows << adapterRow(row.section(QLatin1Char('|'), 0, 0), row.section(QLatin1Char('|'), 1));
        return m_givenRows;
    }
    void setAdapterListShown(bool shown) override
    {
        QObject* app = QCoreApplication::instance();
        app->setProperty("adapterListShown", app->property("adapterListShown").toInt() + (shown ? 1 : -1));
    }
    AnalysisControlInterface* analysisControlInterface() override { return this; }
    void reloadReferenceValueWidget() override {}
    quint32 gatewayAddress() override { return 0; }
    quint64 fastestAdapterMbps() override
    {
        return QCoreApplication::instance()->property("fastestAdapterMbps").toULongLong();
    }

    int startAnalysis(const AnalysisStartParam* param, int mode, const std::function<void(bool)>& finished) override
    {
        const QString refusal = QCoreApplication::instance()->property("refuseStart").toString();
        const bool later = refusal == QLatin1String("later");
        const bool refuse = later || refusal == QLatin1String("now") || refusal == QLatin1String("true");
        const bool held = refusal == QLatin1String("held");
        if (isStarting()) {
            logEvent(QStringLiteral("start %1 refused: a start is under way").arg(mode));
            return 0;
        }
        logEvent(QStringLiteral("start %1 %2 %3%4")
                     .arg(mode)
                     .arg(param->bandWidth)
                     .arg(param->adapters.join(QLatin1Char(',')), refuse ? QStringLiteral(" refused")
                                                                  : held ? QStringLiteral(" held")
                                                                         : QString()));
        if (refuse && !later)
            return 0;
        if (held) {
            m_held = finished ? finished : [](bool) {};
            emit startingChanged();
            return 1;
        }
        QMetaObject::invokeMethod(
            this,
            [finished, later] {
                if (finished)
                    finished(!later);
            },
            Qt::QueuedConnection);
        return 1;
    }
    void stopAnalysis() override
    {
        logEvent(QStringLiteral("stop"));
        endHeldStart(false);
    }
    void connectStopAction(QObject* receiver, const char* member) override
    {
        m_stop->disconnect();
        if (!receiver) {
            logEvent(QStringLiteral("stop action given back"));
            return;
        }
        connect(m_stop, SIGNAL(triggered()), receiver, member);
        logEvent(QStringLiteral("stop action connected"));
    }
    bool runDue() override { return false; }
    bool isStarting() override
    {
        return bool(m_held) || QCoreApplication::instance()->property("otherStart").toBool();
    }
    void connectStartingChanged(QObject* receiver, const char* member) override
    {
        connect(this, SIGNAL(startingChanged()), receiver, member);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::DynamicPropertyChange &&
            static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "otherStart")
            emit startingChanged();
        return QObject::eventFilter(watched, event);
    }

signals:
    void startingChanged();

private:
    // The held start's outcome, from the event loop as the analysis tells it.
    void endHeldStart(bool started)
    {
        if (!m_held)
            return;
        const std::function<void(bool)> finished = std::exchange(m_held, {});
        emit startingChanged();
        QMetaObject::invokeMethod(this, [finished, started] { finished(started); }, Qt::QueuedConnection);
    }

    QAction* m_stop;
    QAction* m_finish;
    QAction* m_fail;
    std::function<void(bool)> m_held;
    QList<QTreeWidgetItem*> m_rows;
    QList<QTreeWidgetItem*> m_givenRows;
};

#include "testlive.moc"
