// The real plug-ins capturing together on a veth pair of the test's own
// network namespace: an analysis started from the start page with saving
// switched on in its save-path panel writes every captured packet to a ring
// of raw packet files, one run folder per start, and stopping ends the run.
// The last case ends the program during capture, by closing the main window
// or by releasing the plug-ins as the program does when its event loop
// ends: a probe plug-in deleted first tells whether capture still ran then
// and whether any packet reached a receiver after its plug-in was gone.
#include "integration_netns.h"
#include "integration_support.h"
#include "netns_veth.h"

#include "PacketInterfaces.h"
#include "RealTimeInterfaces.h"
#include "bvpfe.h"

#include <QCheckBox>
#include <QDir>
#include <QLibrary>
#include <QPushButton>
#include <QSpinBox>
#include <QtEndian>

#include <atomic>
#include <thread>

namespace {

const char kSending[] = "torva-it0";
const char kCaptured[] = "torva-it1";
bool g_namespaceReady = false;
QString g_config;

// A UDP frame of 600 bytes whose payload starts with its number.
QByteArray makeFrame(quint32 number)
{
    unsigned char bytes[600] = {};
    const unsigned char header[] = {
        0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00,   // Ethernet
        0x45, 0x00, 0x02, 0x4a, 0x00, 0x01, 0x00, 0x00, 0x40, 0x11, 0x00, 0x00,               // IPv4
        203,  0,    113,  1,    203,  0,    113,  2,                                           // addresses
        0x13, 0x88, 0x13, 0x89, 0x02, 0x36, 0x00, 0x00};                                      // UDP
    memcpy(bytes, header, sizeof(header));
    qToBigEndian(number, bytes + sizeof(header));
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

QList<QByteArray> frames(quint32 first, quint32 count)
{
    QList<QByteArray> list;
    for (quint32 i = first; i < first + count; ++i)
        list.append(makeFrame(i));
    return list;
}

// The frames of every raw packet file of a run folder, oldest file first.
QList<QByteArray> savedFrames(const QString& runFolder, bool* ok)
{
    QList<QByteArray> saved;
    *ok = false;
    CPFEFileEngine* engine = nullptr;
    if (BVPFE_GetDefaultFileEngine(&engine) != 0 || !engine)
        return saved;
    *ok = true;
    for (const QString& name : QDir(runFolder).entryList({QStringLiteral("*.rawpkt")}, QDir::Files, QDir::Name)) {
        const QString path = runFolder + QLatin1Char('/') + name;
        CPFEFile* file = nullptr;
        engine->OpenFile(reinterpret_cast<const char16_t*>(path.utf16()), u"merla5/raw", 1, &file);
        if (!file) {
            *ok = false;
            continue;
        }
        BV_PACKET* packet = nullptr;
        while (file->ReadPacket(&packet, 0) == 0 && packet)
            saved.append(QByteArray(reinterpret_cast<const char*>(packet->GetData()), packet->capturedLength));
        file->Close();
        file->Release();
    }
    engine->Release();
    return saved;
}

// What the probe plug-in tells through its exports.
struct Probe {
    QLibrary library{QStringLiteral(TORVA_PROBE_PLUGIN)};
    int packetsBeforeDeletion() { return call<int>("torvaProbePacketsBeforeDeletion"); }
    int packetsAfterDeletion() { return call<int>("torvaProbePacketsAfterDeletion"); }
    bool captureRanAtDeletion() { return call<bool>("torvaProbeCaptureRanAtDeletion"); }
    bool deleted() { return call<bool>("torvaProbeDeleted"); }

    template <class T>
    T call(const char* name)
    {
        auto function = reinterpret_cast<T (*)()>(library.resolve(name));
        return function ? function() : T();
    }
};

} // namespace

class TestIntegrationCapture : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void savingAnalysisWritesRingOfCapturedPackets();
    void endingDuringCaptureLosesNothing();

private:
    void startAnalysisFromStartPage(bool saving);
    QStringList runFolders() const;

    CoreGuiInterface* m_core = nullptr;
    RealTimeAnalysisInterface* m_realTime = nullptr;
    QWidget* m_window = nullptr;
    QString m_packetFolder;
};

void TestIntegrationCapture::initTestCase()
{
    if (!g_namespaceReady)
        QSKIP("needs root to make its own network namespace");
    // Saving into 1 MiB files, many kept, as the settings page would store it.
    const QString saveFolder = g_config + QStringLiteral("/数据包");
    m_packetFolder = saveFolder + QStringLiteral("/packet");
    integration::writeSaveSettings(g_config, saveFolder, 1, 100);

    integration::ShownProgram shown;
    QVERIFY(integration::showProgram(&shown));
    m_core = shown.core;
    m_realTime = shown.realTime;
    m_window = shown.window;
}

QStringList TestIntegrationCapture::runFolders() const
{
    QStringList folders;
    for (const QString& name : QDir(m_packetFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        folders << m_packetFolder + QLatin1Char('/') + name;
    return folders;
}

// As an operator does: the start page, the save-path panel's check box, the
// adapter, the start button.
void TestIntegrationCapture::startAnalysisFromStartPage(bool saving)
{
    QMetaObject::invokeMethod(m_window, "showStartPage");
    QVERIFY(integration::trigger(m_window, "realTimeAnalysis"));
    auto* page = m_window->findChild<QWidget*>(QStringLiteral("CRealTimeStartPage"));
    QVERIFY(page);
    QTRY_VERIFY(page->isVisible());
    auto* saveBox = page->findChild<QCheckBox*>(QStringLiteral("packetCheckBox"));
    QVERIFY2(saveBox, "the start page holds no save-path panel");
    QTRY_VERIFY(saveBox->isVisible());
    if (saveBox->isChecked() != saving)
        saveBox->click();
    QCOMPARE(saveBox->isChecked(), saving);
    QVERIFY(integration::checkOnlyAdapter(m_realTime, kCaptured));
    page->findChild<QSpinBox*>(QStringLiteral("bandwidthSpinBox"))->setValue(100);
    page->findChild<QPushButton*>(QStringLiteral("buttonStart"))->click();
    auto* core = qbvFindPluginInterface<CoreAnalyseInterface>();
    QVERIFY(integration::startIsOver(core->networkConfigInterface()));
    QVERIFY(core->networkConfigInterface()->captureStartTime() != 0);
    QCOMPARE(core->networkConfigInterface()->captureStopTime(), qint64(0));
    // The adapter is open before the first frame is sent.
    QTest::qWait(500);
}

void TestIntegrationCapture::savingAnalysisWritesRingOfCapturedPackets()
{
    // Two runs: each start has a folder of its own holding its packets.
    const quint32 counts[] = {4000, 500};
    quint32 first = 0;
    for (quint32 count : counts) {
        startAnalysisFromStartPage(true);
        QVERIFY(netnsveth::sendRaw(QString::fromLatin1(kSending), frames(first, count)));
        QTest::qWait(1000);
        m_realTime->analysisControlInterface()->stopAnalysis();

        const QStringList runs = runFolders();
        QVERIFY(!runs.isEmpty());
        bool ok = false;
        const QList<QByteArray> saved = savedFrames(runs.last(), &ok);
        QVERIFY(ok);
        QCOMPARE(saved.size(), int(count));
        for (quint32 i = 0; i < count; ++i)
            QVERIFY(saved.at(int(i)) == makeFrame(first + i));
        first += count;
    }
    const QStringList runs = runFolders();
    QCOMPARE(runs.size(), 2);
    // 4000 frames of 600 bytes fill more than one 1 MiB file.
    QVERIFY(QDir(runs.first()).entryList({QStringLiteral("*.rawpkt")}, QDir::Files).size() > 1);
}

// Last: the program ends while frames arrive.
void TestIntegrationCapture::endingDuringCaptureLosesNothing()
{
    Probe probe;
    QVERIFY(probe.library.load());
    const int runsBefore = runFolders().size();
    startAnalysisFromStartPage(true);
    const int before = probe.packetsBeforeDeletion();
    std::atomic<bool> sending{true};
    std::thread sender([&sending] {
        for (quint32 first = 100000; sending.load(); first += 100)
            netnsveth::sendRaw(QString::fromLatin1(kSending), frames(first, 100));
    });
    QTest::qWait(1500);
#ifdef TORVA_END_BY_CLOSING_WINDOW
    QVERIFY(m_window->close());
#endif
    QbvPluginManager::release();
    sending.store(false);
    sender.join();

    QVERIFY(probe.deleted());
    QVERIFY2(!probe.captureRanAtDeletion(), "capture still ran while the plug-ins were deleted");
    QCOMPARE(probe.packetsAfterDeletion(), 0);
    const int delivered = probe.packetsBeforeDeletion() - before;
    QVERIFY(delivered > 100);
    // Every packet the core handed out during the run is in the files.
    const QStringList runs = runFolders();
    QCOMPARE(runs.size(), runsBefore + 1);
    bool ok = false;
    const QList<QByteArray> saved = savedFrames(runs.last(), &ok);
    QVERIFY(ok);
    QCOMPARE(saved.size(), delivered);
}

int main(int argc, char** argv)
{
    return integration::runWithPair<TestIntegrationCapture>(argc, argv, kSending, kCaptured, &g_namespaceReady,
                                                            &g_config);
}

#include "test_integration_capture.moc"
