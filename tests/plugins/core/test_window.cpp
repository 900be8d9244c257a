// The main window on a desktop with a window manager (openbox or IceWM on
// the test's virtual X server), as the operator meets it there: its size
// is fixed for the window manager too, which offers nothing to resize or
// maximise it, and after a request from outside to do either the screen
// shows the whole window.
#include "CoreInterfaces.h"
#include "qbvpluginmanager.h"
#include "../../support/own_config.h"
#include "../../support/x_windows.h"

#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QToolButton>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

const QSize kWindowSize(805, 571);

// What is asked of the window manager from outside the program.
enum class Request { Maximise, Resize };

// What xprop says of the window's property.
QString propertyText(WId window, const char* property)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QString::fromLatin1(property)});
    xprop.waitForFinished();
    return QString::fromLatin1(xprop.readAllStandardOutput());
}

// The window's states as the window manager keeps them
// ("_NET_WM_STATE_MAXIMIZED_VERT", …).
QStringList windowStates(WId window)
{
    const QString said = propertyText(window, "_NET_WM_STATE");
    const int at = said.indexOf(QLatin1String("= "));
    return at < 0 ? QStringList() : said.mid(at + 2).trimmed().split(QStringLiteral(", "));
}

using torvatest::xdotool;

// Asks the window manager to add or remove up to two states of window, as
// a pager or a tool like wmctrl does.
bool askForStates(WId window, bool add, const char* first, const char* second = nullptr)
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int skipped = 0; skipped < screenNumber && screens.rem; ++skipped)
        xcb_screen_next(&screens);
    const auto atom = [connection](const char* name) {
        if (!name)
            return xcb_atom_t(XCB_ATOM_NONE);
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return found;
    };
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window);
    message.type = atom("_NET_WM_STATE");
    message.data.data32[0] = add ? 1 : 0;
    message.data.data32[1] = atom(first);
    message.data.data32[2] = atom(second);
    // From a pager or a tool the operator uses.
    message.data.data32[3] = 2;
    const xcb_void_cookie_t sent =
        xcb_send_event_checked(connection, 0, screens.data->root,
                               XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                               reinterpret_cast<const char*>(&message));
    xcb_generic_error_t* error = xcb_request_check(connection, sent);
    const bool delivered = !error;
    free(error);
    xcb_disconnect(connection);
    return delivered;
}

// Returns once the window manager has dealt with every request made of it
// about window so far: it handles them in order, and a last one that it
// always grants (kept above the others and back) shows when it is done.
bool windowManagerCaughtUp(WId window)
{
    const QString above = QStringLiteral("_NET_WM_STATE_ABOVE");
    for (bool add : {true, false}) {
        if (!askForStates(window, add, "_NET_WM_STATE_ABOVE") ||
            !QTest::qWaitFor([&] { return windowStates(window).contains(above) == add; }, torvatest::kQtryHangGuardMs))
            return false;
    }
    return true;
}

// Where the screen does not show window, which lies at onScreen, as the
// window draws itself: at points inside its corners (clear of their
// rounding), its middle and its title strip's buttons; empty when it does.
QString undrawn(QWidget* window, const QRect& onScreen)
{
    const QImage drawn = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage shown = QGuiApplication::primaryScreen()
                             ->grabWindow(0, onScreen.x(), onScreen.y(), onScreen.width(), onScreen.height())
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    const QRect inner = window->rect().adjusted(20, 20, -20, -20);
    QList<QPoint> points{inner.topLeft(), inner.topRight(), inner.bottomLeft(), inner.bottomRight(), inner.center()};
    for (const char* name : {"toolButtonContext", "toolButtonMin", "toolButtonClose"}) {
        const auto* button = window->findChild<QToolButton*>(QString::fromLatin1(name));
        points << button->mapTo(window, button->rect().center());
    }
    QStringList wrong;
    for (const QPoint& point : qAsConst(points)) {
        const QRgb expected = drawn.valid(point) ? drawn.pixel(point) : 0;
        const QRgb seen = shown.valid(point) ? shown.pixel(point) : 0;
        if (seen != expected)
            wrong << QStringLiteral("%1,%2 shows #%3 for #%4")
                         .arg(point.x())
                         .arg(point.y())
                         .arg(seen, 8, 16, QLatin1Char('0'))
                         .arg(expected, 8, 16, QLatin1Char('0'));
    }
    return wrong.join(QStringLiteral("; "));
}

} // namespace

class TestCoreWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void windowManagerOffersNoResize();
    void requestsFromOutsideLeaveTheWindowWhole_data();
    void requestsFromOutsideLeaveTheWindowWhole();

private:
    QWidget* m_window = nullptr;
};

void TestCoreWindow::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || qEnvironmentVariableIsEmpty("TORVA_WINDOW_MANAGER"))
        QSKIP("needs a window manager (openbox or IceWM on a virtual X server)");
    QVERIFY(QbvPluginManager::instance()->loadPlugins(QStringLiteral(TORVA_PLUGIN_DIR)));
    auto* core = qbvFindPluginInterface<CoreGuiInterface>();
    QVERIFY(core && core->startUp());
    m_window = core->mainWindow();
    QVERIFY(m_window);
    core->showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QVERIFY(windowManagerCaughtUp(m_window->winId()));
}

// Each request from the window as the program showed it, in the screen's
// top left corner, so that all of it stays on the screen when it grows.
void TestCoreWindow::init()
{
    const WId window = m_window->winId();
    QVERIFY(askForStates(window, false, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"));
    QVERIFY(xdotool({QStringLiteral("windowsize"), QString::number(window), QString::number(kWindowSize.width()),
                     QString::number(kWindowSize.height())}));
    QVERIFY(xdotool({QStringLiteral("windowmove"), QString::number(window), QStringLiteral("0"), QStringLiteral("0")}));
    QVERIFY(windowManagerCaughtUp(window));
}

void TestCoreWindow::cleanupTestCase()
{
    QbvPluginManager::release();
}

void TestCoreWindow::windowManagerOffersNoResize()
{
    const WId window = m_window->winId();
    const QString hints = propertyText(window, "WM_NORMAL_HINTS");
    const QString size = QStringLiteral("%1 by %2").arg(kWindowSize.width()).arg(kWindowSize.height());
    QVERIFY2(hints.contains(QStringLiteral("program specified minimum size: ") + size) &&
                 hints.contains(QStringLiteral("program specified maximum size: ") + size),
             qPrintable(hints));
    // Told once the window manager has taken the window on.
    QString actions;
    QVERIFY(QTest::qWaitFor(
        [&] { return (actions = propertyText(window, "_NET_WM_ALLOWED_ACTIONS")).contains(QLatin1String("_NET_WM_ACTION_")); },
        torvatest::kQtryHangGuardMs));
    for (const char* offered : {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
        QVERIFY2(!actions.contains(QLatin1String(offered)), qPrintable(actions));
}

void TestCoreWindow::requestsFromOutsideLeaveTheWindowWhole_data()
{
    QTest::addColumn<int>("request");
    QTest::newRow("maximised") << int(Request::Maximise);
    QTest::newRow("resized to 1000x740") << int(Request::Resize);
}

// Asked from outside the program to maximise or resize the window, the
// window manager leaves it as it is, or the screen shows all of it as the
// window draws itself (not only the part of its former size, black beside
// it, and without the title strip's buttons).
void TestCoreWindow::requestsFromOutsideLeaveTheWindowWhole()
{
    QFETCH(int, request);
    const WId window = m_window->winId();
    if (Request(request) == Request::Maximise)
        QVERIFY(askForStates(window, true, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"));
    else
        QVERIFY(xdotool({QStringLiteral("windowsize"), QString::number(window), QStringLiteral("1000"),
                         QStringLiteral("740")}));
    QVERIFY(windowManagerCaughtUp(window));
    const QRect onScreen = torvatest::onServer(window, torvatest::WindowPart::Client);
    QVERIFY2(QTest::qWaitFor([&] { return m_window->size() == onScreen.size(); }, torvatest::kQtryHangGuardMs),
             qPrintable(torvatest::placeText(onScreen)));
    QString wrong;
    const bool whole = QTest::qWaitFor([&] { return (wrong = undrawn(m_window, onScreen)).isEmpty(); },
                                       torvatest::kQtryHangGuardMs);
    QVERIFY2(whole, qPrintable(torvatest::placeText(onScreen) + QStringLiteral(": ") + wrong));
}

int main(int argc, char** argv)
{
    return torvatest::runWithOwnConfig<TestCoreWindow>(argc, argv);
}

#include "test_window.moc"
