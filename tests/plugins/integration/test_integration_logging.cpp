// What the plug-ins log in normal use: an analysis started from the start
// page on a veth pair of the test's own network namespace, saving its
// packets, with the traffic and Top pages (and their pies) shown, then
// stopped, and at last the plug-ins going. With the default rules no debug
// line comes; the logging rules turn the plug-ins' debug lines on.
#include "integration_netns.h"
#include "integration_support.h"
#include "netns_veth.h"

#include "RealTimeInterfaces.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

namespace {

const char kSending[] = "torva-lg0";
const char kCaptured[] = "torva-lg1";
bool g_namespaceReady = false;
QString g_config;

struct Message {
    QtMsgType type;
    QString category;
    QString text;
};

QMutex g_messagesLock;
QList<Message> g_messages;
QtMessageHandler g_passOn = nullptr;

// Keeps every message; warnings and errors also go on as before.
void keepMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        QMutexLocker lock(&g_messagesLock);
        g_messages.append({type, QString::fromLatin1(context.category ? context.category : ""), text});
    }
    if (type != QtDebugMsg && type != QtInfoMsg && g_passOn)
        g_passOn(type, context, text);
}

QList<Message> takeMessages()
{
    QMutexLocker lock(&g_messagesLock);
    QList<Message> taken;
    taken.swap(g_messages);
    return taken;
}

QStringList debugLines(const QList<Message>& messages)
{
    QStringList lines;
    for (const Message& message : messages) {
        if (message.type == QtDebugMsg)
            lines << message.category + QStringLiteral(": ") + message.text;
    }
    return lines;
}

// UDP frames from ten hosts to one, 200 bytes each.
QList<QByteArray> frames(int count)
{
    QList<QByteArray> list;
    for (int i = 0; i < count; ++i) {
        QByteArray frame = QByteArray::fromHex("020000000002 020000000001 0800"
                                               "4500 00ba 0001 0000 4011 0000 c6336400 c6336401"
                                               "9c40 0035 00a6 0000");
        frame[29] = char(10 + i % 10);  // the source host
        frame.append(QByteArray(200 - frame.size(), 'x'));
        list.append(frame);
    }
    return list;
}

} // namespace

class TestIntegrationLogging : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void loadingLogsNoDebugLine();
    void analysisLogsByTheRules_data();
    void analysisLogsByTheRules();
    void pluginsEndWithoutDebugLines();

private:
    CoreGuiInterface* m_core = nullptr;
    RealTimeAnalysisInterface* m_realTime = nullptr;
    QWidget* m_window = nullptr;
    QList<Message> m_loading;
};

void TestIntegrationLogging::initTestCase()
{
    if (!g_namespaceReady)
        QSKIP("needs root to make its own network namespace");
    // After the test library's own handler, which then takes what is passed on.
    g_passOn = qInstallMessageHandler(keepMessage);
    integration::writeSaveSettings(g_config, g_config + QStringLiteral("/packets"), 1, 5);
    QSettings(g_config + QStringLiteral("/Brimvale/TORVA/savePacket.ini"), QSettings::IniFormat)
        .setValue(QStringLiteral("SavePacket/AutoSave"), true);

    integration::ShownProgram shown;
    QVERIFY(integration::showProgram(&shown));
    m_core = shown.core;
    m_realTime = shown.realTime;
    m_window = shown.window;
    m_loading = takeMessages();
}

void TestIntegrationLogging::loadingLogsNoDebugLine()
{
    const QStringList lines = debugLines(m_loading);
    QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
}

void TestIntegrationLogging::analysisLogsByTheRules_data()
{
    QTest::addColumn<QString>("rules");
    // Categories whose debug lines must show; none at all when empty.
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("default rules") << QString() << QStringList();
    QTest::newRow("every part's debug on")
        << "torva.*.debug=true"
        << QStringList{"torva.coreplugin", "torva.widgets", "torva.realtime", "torva.packetsave"};
}

void TestIntegrationLogging::analysisLogsByTheRules()
{
    QFETCH(QString, rules);
    QFETCH(QStringList, shown);
    QLoggingCategory::setFilterRules(rules);
    takeMessages();

    QMetaObject::invokeMethod(m_window, "showStartPage");
    QVERIFY(integration::trigger(m_window, "realTimeAnalysis"));
    auto* page = m_window->findChild<QWidget*>(QStringLiteral("CRealTimeStartPage"));
    QVERIFY(page);
    QVERIFY(integration::checkOnlyAdapter(m_realTime, kCaptured));
    page->findChild<QSpinBox*>(QStringLiteral("bandwidthSpinBox"))->setValue(100);
    page->findChild<QPushButton*>(QStringLiteral("buttonStart"))->click();
    auto* core = qbvFindPluginInterface<CoreAnalyseInterface>();
    QVERIFY(core && integration::startIsOver(core->networkConfigInterface()));
    QVERIFY(integration::settle(m_window));
    // Traffic while the traffic page and then the Top page refresh.
    for (const char* analysisPage : {"trafficAnalysis", "topAnalysis"}) {
        QVERIFY(integration::trigger(m_window, analysisPage));
        for (int second = 0; second < 2; ++second) {
            QVERIFY(netnsveth::sendRaw(QString::fromLatin1(kSending), frames(2000)));
            QTest::qWait(1000);
        }
    }
    m_realTime->analysisControlInterface()->stopAnalysis();

    const QList<Message> messages = takeMessages();
    const QStringList lines = debugLines(messages);
    if (shown.isEmpty())
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    QSet<QString> categories;
    for (const Message& message : messages) {
        if (message.type == QtDebugMsg)
            categories << message.category;
    }
    for (const QString& category : shown)
        QVERIFY2(categories.contains(category), qPrintable(category));
    QLoggingCategory::setFilterRules(QString());
}

// Last: the plug-ins go as the program ends.
void TestIntegrationLogging::pluginsEndWithoutDebugLines()
{
    takeMessages();
    QbvPluginManager::release();
    const QStringList lines = debugLines(takeMessages());
    QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
}

int main(int argc, char** argv)
{
    // The defaults, whatever the caller's environment says.
    qunsetenv("QT_LOGGING_RULES");
    return integration::runWithPair<TestIntegrationLogging>(argc, argv, kSending, kCaptured, &g_namespaceReady,
                                                            &g_config);
}

#include "test_integration_logging.moc"
