// The real-time start page as the program shows it, while the adapters are
// slow to open: the page slides in at once and a click on an adapter's
// check box acts. An adapter that keeps its receive thread inside a capture
// callback cannot start a further receiver until the callback returns; a
// driver of the test holds one that way, in a network namespace of the
// test's own (needs root; skipped elsewhere).
#include "integration_support.h"
#include "netns_veth.h"

#include "RealTimeInterfaces.h"
#include "bvpce.h"
#include "capture_adapters.h"

#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

const char kSending[] = "torva-sp0";
const char kCaptured[] = "torva-sp1";
bool g_namespaceReady = false;

// Keeps the receive thread of its adapter in the first packet's callback
// until released; a guard lets go by itself, so that a page that waits for
// the adapter still comes back.
class HeldAdapter : public IPCECaptureCallback {
public:
    void OnPacketCaptured(BV_PACKET*, void*) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_released)
            return;
        m_holding = true;
        m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
        m_holding = false;
        m_released = true;
    }
    void OnCaptureClock(uint64_t, void*) override {}

    bool holding()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_holding;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
    bool m_released = false;
};

// The style's options of an item, as its delegate paints it.
class ItemOptions : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::initStyleOption;
};

// The middle of a row's check box, in the coordinates of the tree's window.
QPoint checkBoxCentre(QTreeWidget* tree, QTreeWidgetItem* row)
{
    const QModelIndex index = tree->model()->index(tree->indexOfTopLevelItem(row), 0);
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    option.rect = tree->visualRect(index);
    ItemOptions().initStyleOption(&option, index);
    const QRect box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
    return tree->viewport()->mapTo(tree->window(), box.center());
}

} // namespace

class TestIntegrationStartPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void clickActsWhileAdaptersOpen();

private:
    CoreGuiInterface* m_core = nullptr;
    RealTimeAnalysisInterface* m_realTime = nullptr;
};

void TestIntegrationStartPage::initTestCase()
{
    if (!g_namespaceReady)
        QSKIP("needs root to make its own network namespace");
    m_core = integration::loadPlugins();
    QVERIFY(m_core);
    m_realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    QVERIFY(m_realTime);
    m_core->showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_core->mainWindow()));
}

void TestIntegrationStartPage::clickActsWhileAdaptersOpen()
{
    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    QVERIFY(engine);
    const QString id = captureAdapterId(engine, kCaptured);
    QVERIFY(!id.isEmpty());
    CPCECaptureDriver* holder = engine->CreateCaptureDriver();
    holder->SetDirectMode(1);
    HeldAdapter held;
    QCOMPARE(holder->AddAdapter(reinterpret_cast<const char16_t*>(id.utf16()), nullptr), 0);
    QCOMPARE(holder->Start(&held, nullptr), 0);
    QVERIFY(netnsveth::sendRaw(QString::fromLatin1(kSending), {QByteArray(60, '\xff')}));
    QTRY_VERIFY(held.holding());

    // The page comes while the adapter is still held.
    QWidget* window = m_core->mainWindow();
    QVERIFY(integration::trigger(window, "realTimeAnalysis"));
    const bool heldWhileShown = held.holding();
    auto* page = window->findChild<QWidget*>(QStringLiteral("CRealTimeStartPage"));
    QVERIFY(page && page->isVisible());
    auto* tree = page->findChild<QTreeWidget*>();
    QTreeWidgetItem* row = nullptr;
    for (QTreeWidgetItem* each : m_realTime->adapterList()) {
        if (each->text(8) == id)
            row = each;
    }
    QVERIFY(row);
    QCOMPARE(row->checkState(0), Qt::Unchecked);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, checkBoxCentre(tree, row));
    QCOMPARE(row->checkState(0), Qt::Checked);
    const bool heldAtClick = held.holding();

    held.release();
    holder->Stop();
    holder->Release();
    engine->Release();
    QVERIFY2(heldWhileShown && heldAtClick, "the page waited for the adapters to open");
    // The adapter list counts once its adapters are open.
    for (int tick = 0; tick < 30 && row->text(5) == QLatin1String("0"); ++tick) {
        QVERIFY(netnsveth::sendRaw(QString::fromLatin1(kSending), {QByteArray(60, '\xff')}));
        QTest::qWait(100);
    }
    QVERIFY(row->text(5).toInt() > 0);
}

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread lives in the namespace.
    g_namespaceReady = netnsveth::enterWithPairs({qMakePair(QString::fromLatin1(kSending),
                                                            QString::fromLatin1(kCaptured))}) ==
                       netnsveth::State::Ready;
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("BV_MACHINE_HIVE", (config.path() + QStringLiteral("/machine.hive")).toUtf8());
    QApplication app(argc, argv);
    TestIntegrationStartPage test;
    const int result = QTest::qExec(&test, argc, argv);
    QbvPluginManager::release();
    return result;
}

#include "test_integration_startpage.moc"
