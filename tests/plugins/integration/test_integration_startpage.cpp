// The real-time start page as the program shows it, while the adapters are
// slow to open: the page slides in at once, a click on an adapter's check
// box acts, and "开始" leaves the window to its events until capture runs. An adapter that keeps its receive thread inside a capture
// callback cannot start a further receiver until the callback returns; a
// driver of the test holds one that way, in a network namespace of the
// test's own (needs root; skipped elsewhere).
#include "integration_netns.h"
#include "integration_support.h"
#include "netns_veth.h"

#include "RealTimeInterfaces.h"
#include "bvpce.h"
#include "capture_adapters.h"
#include "held_adapter.h"

#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>

namespace {

const char kSending[] = "torva-sp0";
const char kCaptured[] = "torva-sp1";
bool g_namespaceReady = false;
QString g_config;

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

// A driver of the test's own whose callback keeps the captured end's
// receive thread in the first frame it gets: no further receiver can start
// there until it ends.
class HeldCapture {
public:
    HeldCapture() { BVPCE_GetDefaultCaptureEngine(&m_engine); }
    ~HeldCapture()
    {
        end();
        if (m_engine)
            m_engine->Release();
    }
    // The captured end's adapter id once its receive thread is held; empty
    // when it could not be held.
    QString hold()
    {
        const QString id = m_engine ? captureAdapterId(m_engine, kCaptured) : QString();
        if (id.isEmpty())
            return {};
        m_driver = m_engine->CreateCaptureDriver();
        m_driver->SetDirectMode(1);
        if (m_driver->AddAdapter(reinterpret_cast<const char16_t*>(id.utf16()), nullptr) != 0 ||
            m_driver->Start(&m_held, nullptr) != 0 ||
            !netnsveth::sendRaw(QString::fromLatin1(kSending), {QByteArray(60, '\xff')}) ||
            !QTest::qWaitFor([this] { return m_held.holding(); }))
            return {};
        return id;
    }
    bool holding() { return m_held.holding(); }
    void end()
    {
        m_held.release();
        if (m_driver) {
            m_driver->Stop();
            m_driver->Release();
            m_driver = nullptr;
        }
    }

private:
    CPCECaptureEngine* m_engine = nullptr;
    CPCECaptureDriver* m_driver = nullptr;
    HeldAdapter m_held;
};

} // namespace

class TestIntegrationStartPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void clickActsWhileAdaptersOpen();
    void startLeavesTheWindowToItsEvents();

private:
    NetworkConfigInterface* m_network = nullptr;
    CoreGuiInterface* m_core = nullptr;
    RealTimeAnalysisInterface* m_realTime = nullptr;
};

void TestIntegrationStartPage::initTestCase()
{
    if (!g_namespaceReady)
        QSKIP("needs root to make its own network namespace");
    integration::ShownProgram shown;
    QVERIFY(integration::showProgram(&shown));
    m_core = shown.core;
    m_realTime = shown.realTime;
    m_network = shown.network;
}

void TestIntegrationStartPage::clickActsWhileAdaptersOpen()
{
    HeldCapture held;
    const QString id = held.hold();
    QVERIFY(!id.isEmpty());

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

    held.end();
    QVERIFY2(heldWhileShown && heldAtClick, "the page waited for the adapters to open");
    // The adapter list counts once its adapters are open.
    for (int tick = 0; tick < 30 && row->text(5) == QLatin1String("0"); ++tick) {
        QVERIFY(netnsveth::sendRaw(QString::fromLatin1(kSending), {QByteArray(60, '\xff')}));
        QTest::qWait(100);
    }
    QVERIFY(row->text(5).toInt() > 0);
}

void TestIntegrationStartPage::startLeavesTheWindowToItsEvents()
{
    HeldCapture held;
    QVERIFY(!held.hold().isEmpty());

    QWidget* page = integration::showStartPage(m_core->mainWindow());
    QVERIFY(page);
    QVERIFY(integration::checkOnlyAdapter(m_realTime, kCaptured));
    page->findChild<QSpinBox*>(QStringLiteral("bandwidthSpinBox"))->setValue(100);
    auto* start = page->findChild<QPushButton*>(QStringLiteral("buttonStart"));
    QVERIFY(start);
    // While the adapter cannot open, the window serves a timer, and a
    // second click meanwhile starts nothing more.
    bool clicked = false;
    bool servedWhileHeld = false;
    QTimer::singleShot(0, page, [&] {
        servedWhileHeld = !clicked && held.holding();
        start->click();
        held.end();
    });
    start->click();
    clicked = true;
    held.end();
    QVERIFY2(servedWhileHeld, "the window waited for the adapter to open");
    QCOMPARE(integration::closeMessages(), QStringList());
    QVERIFY(m_network->captureStartTime() != 0 && m_network->captureStopTime() == 0);
    QVERIFY(!page->isVisible());
    m_realTime->analysisControlInterface()->stopAnalysis();
}

int main(int argc, char** argv)
{
    return integration::runWithPair<TestIntegrationStartPage>(argc, argv, kSending, kCaptured, &g_namespaceReady,
                                                              &g_config);
}

#include "test_integration_startpage.moc"
