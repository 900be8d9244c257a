#include "qbvdialogparts.h"

#include <QAbstractNativeEventFilter>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QBitmap>
#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QVector>
#include <QWindow>
#include <QtPlatformHeaders/QXcbWindowFunctions>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

// Qt's own record of the widget that has the press, kept by QtWidgets for
// the release.
extern Q_WIDGETS_EXPORT QWidget* qt_button_down;

namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("QbvDialogParts", source);
}

void setRoundedMask(QWidget* widget, int radius)
{
    QBitmap mask(widget->size());
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    painter.setBrush(Qt::color1);
    painter.setPen(Qt::color1);
    painter.drawRoundedRect(mask.rect(), radius, radius, Qt::AbsoluteSize);
    painter.end();
    widget->setMask(mask);
}

// A mask made once for the first size would cut off whatever the layout
// adds below it.
class RoundedMaskKeeper : public QObject {
public:
    RoundedMaskKeeper(QWidget* widget, int radius) : QObject(widget), m_radius(radius) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            setRoundedMask(static_cast<QWidget*>(watched), m_radius);
        return false;
    }

private:
    int m_radius;
};

// Marks the notices, which close on their own: nothing belongs to one.
const char* const kNoticeProperty = "qbvNotice";

bool isNotice(const QWidget* window)
{
    return window && window->property(kNoticeProperty).toBool();
}

// Marks the windows that opened by themselves and hold up others as they
// show: Qt's modal windows do not tell them.
const char* const kHoldsUpProperty = "qbvHoldsUp";

// Whether window is modal or lies above modal in the chain of parent
// windows, so that modal does not block it.
bool isWithin(const QWidget* window, const QWidget* modal)
{
    for (const QWidget* each = window; each; each = each->parentWidget() ? each->parentWidget()->window() : nullptr) {
        if (each == modal)
            return true;
    }
    return false;
}

// The program's window shown in window, null for none.
QWidget* widgetOf(const QWindow* window)
{
    if (!window)
        return nullptr;
    for (QWidget* each : QApplication::topLevelWidgets()) {
        if (each->windowHandle() == window)
            return each;
    }
    return nullptr;
}

QWidget* frontHolder();

// The modal window in front: Qt's, which the operator opened, else one that
// opened by itself and holds others up (the countdown), never a notice:
// nothing belongs to one.
QWidget* frontModal()
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return frontHolder();
}

// The X server's connection and root window, for what Qt does not tell;
// null without an X server.
xcb_connection_t* xServer(xcb_window_t* root)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    // A connection of its own: Qt's is not public. Kept for the program's life.
    static int screenNumber = 0;
    static xcb_connection_t* const connection = xcb_connect(nullptr, &screenNumber);
    if (!connection || xcb_connection_has_error(connection))
        return nullptr;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int skipped = 0; skipped < screenNumber && screens.rem; ++skipped)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return nullptr;
    *root = screens.data->root;
    return connection;
}

xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, std::strlen(name), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The value of a window's property, at most a few hundred bytes of it.
QByteArray propertyOf(xcb_connection_t* connection, xcb_window_t window, const char* name)
{
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, window, atomNamed(connection, name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    QByteArray value;
    if (reply)
        value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
}

// Whether the window manager running is openbox, as it names itself.
bool underOpenbox()
{
    xcb_window_t root = 0;
    xcb_connection_t* connection = xServer(&root);
    if (!connection)
        return false;
    const QByteArray check = propertyOf(connection, root, "_NET_SUPPORTING_WM_CHECK");
    if (check.size() < int(sizeof(xcb_window_t)))
        return false;
    xcb_window_t manager = 0;
    std::memcpy(&manager, check.constData(), sizeof manager);
    return propertyOf(connection, manager, "_NET_WM_NAME") == "Openbox";
}

// The child of the root window that holds window: the window manager's
// frame around it, or the window itself; 0 without an X server.
xcb_window_t outerWindow(const QWidget* window, xcb_connection_t** server)
{
    xcb_window_t root = 0;
    xcb_connection_t* connection = window->testAttribute(Qt::WA_WState_Created) ? xServer(&root) : nullptr;
    if (!connection)
        return 0;
    xcb_window_t outer = static_cast<xcb_window_t>(window->winId());
    for (;;) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, outer), nullptr);
        if (!tree)
            return 0;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE)
            break;
        outer = parent;
    }
    *server = connection;
    return outer;
}

// The window's frame as the X server has it (the window manager's frame
// around it, or the window itself); false without an X server.
bool frameOnServer(const QWidget* window, QRect* frame)
{
    xcb_connection_t* connection = nullptr;
    const xcb_window_t outer = outerWindow(window, &connection);
    if (!outer)
        return false;
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, outer), nullptr);
    if (!geometry)
        return false;
    const int border = geometry->border_width;
    *frame = QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
    std::free(geometry);
    return true;
}

// Where the window itself lies within its frame, which lies at frame on
// the screen. Asked of the X server within the frame, where no move of the
// frame changes it: a move that the window manager carries out between
// two questions of where each lies would come into the answer.
QPoint clientInFrame(const QWidget* window, const QRect& frame)
{
    xcb_connection_t* connection = nullptr;
    const xcb_window_t outer = outerWindow(window, &connection);
    if (outer) {
        const xcb_window_t id = static_cast<xcb_window_t>(window->winId());
        xcb_translate_coordinates_reply_t* place =
            xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, id, outer, 0, 0), nullptr);
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, outer), nullptr);
        const bool known = place && geometry;
        const QPoint at = known ? QPoint(place->dst_x + geometry->border_width, place->dst_y + geometry->border_width)
                                : QPoint();
        std::free(place);
        std::free(geometry);
        if (known)
            return at;
    }
    return window->geometry().topLeft() - frame.topLeft();
}

// The X server's time now, as it stamps the operator's keys and clicks; 0
// without an X server or when it does not answer within a bound. Read from
// the stamp of a property change on a window of its own, as ICCCM has a
// client learn it.
quint32 serverTimeNow()
{
    xcb_window_t root = 0;
    xcb_connection_t* connection = xServer(&root);
    if (!connection)
        return 0;
    static const xcb_atom_t stamp = atomNamed(connection, "_QBV_SERVER_TIME");
    static const xcb_window_t clock = [connection, root] {
        const xcb_window_t window = xcb_generate_id(connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        return window;
    }();
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, clock, stamp, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(connection);
    // The connection hears of nothing else.
    QElapsedTimer waited;
    waited.start();
    constexpr int kBoundMsecs = 500;
    while (waited.elapsed() < kBoundMsecs) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const bool stamped = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                                 reinterpret_cast<xcb_property_notify_event_t*>(event)->window == clock;
            const quint32 time = stamped ? reinterpret_cast<xcb_property_notify_event_t*>(event)->time : 0;
            std::free(event);
            if (stamped)
                return time;
        }
        if (xcb_connection_has_error(connection))
            return 0;
        pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&readable, 1, int(kBoundMsecs - waited.elapsed()));
    }
    return 0;
}

// Whether a is earlier than b on the X server's clock, which wraps.
bool earlier(quint32 a, quint32 b)
{
    return qint32(a - b) < 0;
}

// The operator's key, click or move in an X event as Qt reads it: its kind
// (XCB_KEY_PRESS to XCB_MOTION_NOTIFY, XInput 2's too, whose touches count
// as moves), its time, button and place on the screen; kind 0 for any other
// event.
struct ServerInput {
    uint8_t kind = 0;
    quint32 time = 0;
    uint32_t button = 0;
    QPoint global;
};

// XInput 2's number in X events; 0, no extension's, without it.
uint8_t inputExtension()
{
    static const uint8_t opcode = [] {
        xcb_window_t root = 0;
        xcb_connection_t* connection = xServer(&root);
        if (!connection)
            return uint8_t(0);
        const char name[] = "XInputExtension";
        xcb_query_extension_reply_t* input =
            xcb_query_extension_reply(connection, xcb_query_extension(connection, sizeof name - 1, name), nullptr);
        const uint8_t found = input && input->present ? input->major_opcode : 0;
        std::free(input);
        return found;
    }();
    return opcode;
}

ServerInput serverInputOf(const void* message)
{
    const auto* event = static_cast<const uint8_t*>(message);
    const auto read = [event](size_t at, auto* value) { std::memcpy(value, event + at, sizeof *value); };
    ServerInput input;
    const uint8_t kind = event[0] & 0x7f;
    if (kind >= XCB_KEY_PRESS && kind <= XCB_MOTION_NOTIFY) {
        input.kind = kind;
        input.button = event[1];
        read(4, &input.time);
        int16_t x = 0;
        int16_t y = 0;
        read(20, &x);
        read(22, &y);
        input.global = QPoint(x, y);
    } else if (kind == XCB_GE_GENERIC && event[1] == inputExtension() && inputExtension()) {
        // XInput 2's device events as xcb lays them out: the event type,
        // device, time and detail, the root, event and child windows, the
        // full sequence number that xcb puts after the wire's 32 bytes, then
        // the place on the root in 16.16 fixed point.
        uint16_t type = 0;
        read(8, &type);
        if (type >= 2 && type <= 6)
            input.kind = uint8_t(type);
        else if (type >= 18 && type <= 20)
            input.kind = XCB_MOTION_NOTIFY;
        if (!input.kind)
            return input;
        read(12, &input.time);
        read(16, &input.button);
        int32_t x = 0;
        int32_t y = 0;
        read(36, &x);
        read(40, &y);
        input.global = QPoint(x >> 16, y >> 16);
    }
    return input;
}

// The one native event filter of its kind, installed as it is first asked
// for, for the program's life.
template <class Filter>
Filter& nativeFilter()
{
    static Filter* const filter = [] {
        auto* made = new Filter;
        // Also for a program without widgets: the record starts with any
        // application.
        QCoreApplication::instance()->installNativeEventFilter(made);
        return made;
    }();
    return *filter;
}

// The stamps of the operator's latest keys and clicks as the X server gave
// them, taken as Qt reads them, before it turns them into its events: an
// event that carries one of them has the X server's time, one made
// otherwise (a test's, a platform's without an X server) has not. Kept
// from the application's start: the first box of a program judges keys
// that waited for the program before it showed (a stalled window's
// thread), which a record begun at its first judging would miss.
class ServerStamps : public QAbstractNativeEventFilter {
public:
    bool stampedByServer(ulong time) const
    {
        return time != 0 && std::find(m_times.begin(), m_times.end(), quint32(time)) != m_times.end();
    }

    bool nativeEventFilter(const QByteArray& type, void* message, long*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const ServerInput input = serverInputOf(message);
        if (input.kind && input.time) {
            m_times[m_next] = input.time;
            m_next = (m_next + 1) % m_times.size();
        }
        return false;
    }

private:
    // More than a stalled window's thread finds waiting.
    std::array<quint32, 512> m_times{};
    size_t m_next = 0;
};

void recordServerStamps()
{
    nativeFilter<ServerStamps>();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(recordServerStamps)

namespace {

// Tells Qt where its windows lie once they show on the screen. Qt asks the
// X server where a window lies when it hears that the window was
// configured; a window manager that takes the window into its frame
// (openbox) may be asked before it has moved the frame into place, and
// then says nothing, the window not having moved within the frame. Qt would
// go on believing the window at the screen's top left and open the window's
// lists there. The X server's place is told to Qt as a window manager
// tells it of a move, when the window, just mapped, first shows.
class PlaceTeller : public QObject, public QAbstractNativeEventFilter {
public:
    // Lives as long as the application, which owns it.
    PlaceTeller() : QObject(qApp) { setObjectName(QStringLiteral("qbvPlaceTeller")); }

    bool nativeEventFilter(const QByteArray& type, void* message, long*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY:
            m_mapped.insert(reinterpret_cast<const xcb_map_notify_event_t*>(event)->window);
            break;
        case XCB_UNMAP_NOTIFY:
            m_mapped.remove(reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window);
            break;
        case XCB_EXPOSE: {
            const xcb_window_t id = reinterpret_cast<const xcb_expose_event_t*>(event)->window;
            if (m_mapped.remove(id))
                tellPlace(id);
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    static void tellPlace(xcb_window_t id)
    {
        const QWindow* window = nullptr;
        for (const QWindow* each : QGuiApplication::topLevelWindows()) {
            if (each->handle() && static_cast<xcb_window_t>(each->winId()) == id)
                window = each;
        }
        xcb_window_t root = 0;
        xcb_connection_t* connection = window ? xServer(&root) : nullptr;
        if (!connection)
            return;
        // Nobody moves the window between the asking and the telling: a
        // move told by the window manager meanwhile would come to Qt before
        // the place told here, which would be stale.
        xcb_grab_server(connection);
        xcb_translate_coordinates_reply_t* place =
            xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr);
        xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
        if (place && size && window->geometry() != QRect(place->dst_x, place->dst_y, size->width, size->height)) {
            // As ICCCM has a window manager tell a move: a synthetic
            // ConfigureNotify in the root's coordinates, which Qt takes as
            // said. Sent through the server, it comes after whatever Qt has
            // yet to hear.
            xcb_configure_notify_event_t told{};
            told.response_type = XCB_CONFIGURE_NOTIFY;
            told.event = id;
            told.window = id;
            told.above_sibling = XCB_WINDOW_NONE;
            told.x = place->dst_x;
            told.y = place->dst_y;
            told.width = size->width;
            told.height = size->height;
            told.border_width = size->border_width;
            // An event goes out as 32 bytes.
            char sent[32] = {};
            std::memcpy(sent, &told, sizeof told);
            xcb_send_event(connection, 0, id, XCB_EVENT_MASK_STRUCTURE_NOTIFY, sent);
        }
        xcb_ungrab_server(connection);
        xcb_flush(connection);
        std::free(place);
        std::free(size);
    }

    // Windows mapped that have not shown yet.
    QSet<xcb_window_t> m_mapped;
};

// Moves window so that its frame, which lies at frame on the screen, comes
// to topLeft. From where the server has the window and its frame: what Qt
// knows of them can be stale (a frame of no size from before the window
// manager framed the window, a place from before it moved it), and the
// window would land off by that, its title bar above.
void moveFrame(QWidget* window, const QRect& frame, const QPoint& topLeft)
{
    window->windowHandle()->setPosition(topLeft + clientInFrame(window, frame));
    // Shown again, it keeps its place, as after a move.
    window->setAttribute(Qt::WA_Moved);
}

// Window flags of every box: a title and a close button, nothing to
// minimise or maximise (a box hidden away would leave its window blocked).
constexpr Qt::WindowFlags kBoxFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

// Places a box each time it is shown, with its final size, over the window
// it then belongs to.
class BoxPlacer : public QObject {
public:
    BoxPlacer(QWidget* box, std::function<QWidget*()> owner) : QObject(box), m_owner(std::move(owner))
    {
        box->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            auto* box = static_cast<QWidget*>(watched);
            // A message box sizes itself to its text on a layout request.
            QEvent layout(QEvent::LayoutRequest);
            QCoreApplication::sendEvent(box, &layout);
            qbvPlaceOver(box, m_owner());
            // Shown again later (a notice that follows another window), it
            // stays where it is.
            box->removeEventFilter(this);
        }
        return false;
    }

private:
    std::function<QWidget*()> m_owner;
};

// A press held as a modal box shows (on a scroll-bar arrow) ends where it
// began: Qt drops every click on the windows the box blocks, the press's
// release too, and the widget would go on acting on a press that never
// ends. The release, read from the X server, is handed to the widget.
class PressEndKeeper : public QObject, public QAbstractNativeEventFilter {
public:
    explicit PressEndKeeper(QWidget* box) : QObject(box), m_box(box) { box->installEventFilter(this); }

    ~PressEndKeeper() override { qApp->removeNativeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_box && !event->spontaneous() && event->type() == QEvent::Show) {
            // Before the box blocks the window, which makes Qt forget it.
            m_held = QGuiApplication::mouseButtons();
            m_pressed = qt_button_down && qt_button_down->window() != m_box ? qt_button_down : nullptr;
            m_blocked = false;
            if (m_held && m_pressed && m_pressed->window()->windowHandle()) {
                m_pressed->window()->windowHandle()->installEventFilter(this);
                qApp->installNativeEventFilter(this);
            }
        } else if (watched == m_box && !event->spontaneous() && event->type() == QEvent::Hide) {
            m_held = Qt::NoButton;
            qApp->removeNativeEventFilter(this);
        } else if (m_pressed && watched == m_pressed->window()->windowHandle() &&
                   (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowUnblocked)) {
            m_blocked = event->type() == QEvent::WindowBlocked;
        }
        return false;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, long*) override
    {
        if (type != "xcb_generic_event_t" || !m_held || !m_pressed || !m_blocked)
            return false;
        const ServerInput input = serverInputOf(message);
        const Qt::MouseButton button = input.button == 1   ? Qt::LeftButton
                                       : input.button == 2 ? Qt::MiddleButton
                                       : input.button == 3 ? Qt::RightButton
                                                           : Qt::NoButton;
        if (input.kind != XCB_BUTTON_RELEASE || !(m_held & button))
            return false;
        m_held &= ~button;
        // After Qt has read the event and dropped it.
        QMetaObject::invokeMethod(
            this,
            [widget = m_pressed, button, input, held = m_held] {
                if (!widget)
                    return;
                QMouseEvent release(QEvent::MouseButtonRelease, widget->mapFromGlobal(input.global),
                                    widget->window()->mapFromGlobal(input.global), input.global, button, held,
                                    QGuiApplication::keyboardModifiers());
                release.setTimestamp(input.time);
                QCoreApplication::sendEvent(widget, &release);
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    QWidget* m_box;
    Qt::MouseButtons m_held;
    QPointer<QWidget> m_pressed;
    bool m_blocked = false;
};

// The look every box shares, and its place over owner. holdsUpNothing: a
// notice that holds up no window, which the window manager's window list
// offers alone.
void prepareBox(QMessageBox* box, std::function<QWidget*()> owner, bool holdsUpNothing = false)
{
    box->setWindowFlags(kBoxFlags);
    // A group of its own for Qt: no box blocks another, so that boxes open
    // together are answered in any order, while each blocks every other
    // window as its modality says.
    box->setAttribute(Qt::WA_GroupLeader);
    // openbox's Alt+Tab offers no torn-off tool bar: one that holds up a
    // window is reached through it (its activation is handed on), one that
    // holds up nothing is a dialog to openbox, which lets it be minimised,
    // blocking nobody.
    if (!holdsUpNothing)
        qbvAskForDialogDecorations(box);
    if (QWidget* window = owner())
        box->setWindowIcon(window->window()->windowIcon());
    new BoxPlacer(box, std::move(owner));
    new PressEndKeeper(box);
}

// The notice's frame, where it is free of every avoided frame and wholly on
// the screen, nearest to where it is; the frame itself when there is no such
// place.
QRect besideOf(const QRect& notice, const QVector<QRect>& avoided, const QRect& screen)
{
    constexpr int kGap = 8;
    QRect best = notice;
    int bestDistance = -1;
    for (const QRect& each : avoided) {
        const QPoint candidates[] = {
            {notice.left(), each.bottom() + 1 + kGap},
            {notice.left(), each.top() - kGap - notice.height()},
            {each.right() + 1 + kGap, notice.top()},
            {each.left() - kGap - notice.width(), notice.top()},
        };
        for (QPoint at : candidates) {
            QRect placed(at, notice.size());
            // Slid along the side it lies on, to stay on the screen.
            if (placed.left() < screen.left() || placed.right() > screen.right())
                placed.moveLeft(qBound(screen.left(), placed.left(), screen.right() + 1 - placed.width()));
            if (placed.top() < screen.top() || placed.bottom() > screen.bottom())
                placed.moveTop(qBound(screen.top(), placed.top(), screen.bottom() + 1 - placed.height()));
            const auto overlaps = [&placed](const QRect& other) { return placed.intersects(other); };
            if (!screen.contains(placed) || std::any_of(avoided.begin(), avoided.end(), overlaps))
                continue;
            const int distance = (placed.topLeft() - notice.topLeft()).manhattanLength();
            if (bestDistance < 0 || distance < bestDistance) {
                best = placed;
                bestDistance = distance;
            }
        }
    }
    return best;
}

// Tells the window manager whom window, on the screen, is transient for:
// Qt tells it only when it maps a window, and a window mapped again moves
// the keyboard and, if modal, its place among the modal windows.
void tellTransientFor(QWidget* window, QWidget* owner)
{
    xcb_window_t root = 0;
    xcb_connection_t* connection = xServer(&root);
    if (!connection)
        return;
    const xcb_window_t id = static_cast<xcb_window_t>(window->winId());
    xcb_void_cookie_t cookie;
    if (owner) {
        const xcb_window_t ownerId = static_cast<xcb_window_t>(owner->winId());
        cookie = xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR,
                                             XCB_ATOM_WINDOW, 32, 1, &ownerId);
    } else {
        cookie = xcb_delete_property_checked(connection, id, XCB_ATOM_WM_TRANSIENT_FOR);
    }
    // Either window may be gone meanwhile.
    std::free(xcb_request_check(connection, cookie));
}

// ICCCM's WM_HINTS: flags, then eight fields.
using WmHints = std::array<uint32_t, 9>;
// Bit 8 of the flags.
constexpr uint32_t kUrgencyHint = 1u << 8;

// A window's WM_HINTS; false where it has none or is gone.
bool hintsOf(xcb_connection_t* connection, xcb_window_t id, WmHints* hints)
{
    *hints = {};
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, uint32_t(hints->size()));
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return false;
    std::memcpy(hints->data(), xcb_get_property_value(reply),
                std::min<size_t>(xcb_get_property_value_length(reply), sizeof *hints));
    std::free(reply);
    return true;
}

// Sets or clears the urgency hint in a window's WM_HINTS; true when it was
// not so.
bool setUrgencyHint(xcb_connection_t* connection, xcb_window_t id, bool urgent)
{
    WmHints hints;
    if (!hintsOf(connection, id, &hints))
        return false;
    const uint32_t flags = urgent ? hints[0] | kUrgencyHint : hints[0] & ~kUrgencyHint;
    if (flags == hints[0])
        return false;
    hints[0] = flags;
    // The window may be gone meanwhile.
    std::free(xcb_request_check(connection, xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, id,
                                                                        XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                                                                        uint32_t(hints.size()), hints.data())));
    return true;
}

// The window that has the keyboard, as the X server says.
xcb_window_t focusOnServer(xcb_connection_t* connection)
{
    xcb_get_input_focus_reply_t* focus =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const xcb_window_t focused = focus ? focus->focus : xcb_window_t(XCB_WINDOW_NONE);
    std::free(focus);
    return focused;
}

// Asks the window manager to mark a window, on the screen, as asking for
// attention in its _NET_WM_STATE, or to take the mark back.
void askForAttentionState(xcb_connection_t* connection, xcb_window_t root, xcb_window_t id, bool asks)
{
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = atomNamed(connection, "_NET_WM_STATE");
    message.data.data32[0] = asks ? 1 : 0; // add or remove
    message.data.data32[1] = atomNamed(connection, "_NET_WM_STATE_DEMANDS_ATTENTION");
    message.data.data32[3] = 1; // asked by the program
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

// Tells the urgency hint of the windows that ask for attention, as ICCCM
// has a window ask for it (some panels and window managers read that
// alone), and hears who answered it. A window that has the keyboard asks
// for nothing: the operator is there. The keyboard coming to a window that
// asks, or anyone else clearing its hint (dwm on the window it selects, a
// panel as it shows it), answers it: it asks no more until it asks anew.
// Nobody else's change is written over.
class UrgencyKeeper : public QAbstractNativeEventFilter {
public:
    // Whether window asks for attention from now on: true when it does.
    bool tell(QWidget* window, bool urgent)
    {
        xcb_window_t root = 0;
        xcb_connection_t* connection = window->testAttribute(Qt::WA_WState_Created) ? xServer(&root) : nullptr;
        if (!connection)
            return false;
        const xcb_window_t id = static_cast<xcb_window_t>(window->winId());
        if (!urgent)
            m_answered.remove(id);
        const bool asks = urgent && !m_answered.contains(id) && focusOnServer(connection) != id;
        if (asks)
            m_urgent.insert(id);
        else
            m_urgent.remove(id);
        setUrgencyHint(connection, id, asks);
        return asks;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, long*) override
    {
        if (type != "xcb_generic_event_t" || m_urgent.isEmpty())
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const uint8_t kind = event->response_type & 0x7f;
        const auto* changed = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        const xcb_window_t id = kind == XCB_PROPERTY_NOTIFY && changed->atom == XCB_ATOM_WM_HINTS ? changed->window
                                : kind == XCB_FOCUS_IN ? reinterpret_cast<const xcb_focus_in_event_t*>(event)->event
                                                       : xcb_window_t(XCB_WINDOW_NONE);
        xcb_window_t root = 0;
        xcb_connection_t* connection = m_urgent.contains(id) ? xServer(&root) : nullptr;
        if (!connection)
            return false;
        WmHints hints;
        const bool cleared =
            kind == XCB_PROPERTY_NOTIFY && hintsOf(connection, id, &hints) && !(hints[0] & kUrgencyHint);
        const bool cameTo = focusOnServer(connection) == id;
        if (cleared || cameTo) {
            m_urgent.remove(id);
            m_answered.insert(id);
        }
        if (cameTo) {
            setUrgencyHint(connection, id, false);
            askForAttentionState(connection, root, id, false);
        }
        return false;
    }

private:
    QSet<xcb_window_t> m_urgent;
    // Asked and answered since: it asks no more until told anew.
    QSet<xcb_window_t> m_answered;
};

// Tells the window manager whether window, on the screen, asks for the
// operator's attention, as the window list and the pager show: both in its
// state and by its urgency hint. Told directly: QApplication::alert has no
// way to take the mark back, and asks nothing again while Qt holds the
// window marked.
void askForAttention(QWidget* window, bool asks)
{
    xcb_window_t root = 0;
    xcb_connection_t* connection = window->testAttribute(Qt::WA_WState_Created) ? xServer(&root) : nullptr;
    if (!connection)
        return;
    if (nativeFilter<UrgencyKeeper>().tell(window, asks) || !asks)
        askForAttentionState(connection, root, static_cast<xcb_window_t>(window->winId()), asks);
}

// Whether window takes the keyboard the window manager offers it, as its
// input hint says and Qt has it.
void letTakeKeyboard(QWidget* window, bool takes)
{
    const auto flagsOf = [takes](auto flags) {
        return takes ? flags & ~Qt::WindowDoesNotAcceptFocus : flags | Qt::WindowDoesNotAcceptFocus;
    };
    window->overrideWindowFlags(flagsOf(window->windowFlags()));
    QWindow* handle = window->windowHandle();
    if (!handle || handle->flags() == flagsOf(handle->flags()))
        return;
    handle->setFlags(flagsOf(handle->flags()));
    // Qt writes the window's WM_HINTS anew from what it has just read, but
    // sends the write only as its connection is next flushed: after the
    // urgency or the state the program tells on its own connection
    // meanwhile, which it would write over, or which fluxbox would judge by
    // the old input hint. Asked of the X server on Qt's connection, the
    // keys' modifiers come only after the write has been made.
    QGuiApplication::queryKeyboardModifiers();
}

// The program's window that has the keyboard, as the X server says where
// there is one (Qt learns that the keyboard went to another program only a
// while after); null when another program has it.
QWindow* windowWithTheKeyboard()
{
    xcb_window_t root = 0;
    xcb_connection_t* connection = xServer(&root);
    if (!connection)
        return QGuiApplication::focusWindow();
    const xcb_window_t focused = focusOnServer(connection);
    for (QWindow* window : QGuiApplication::allWindows()) {
        if (window->handle() && static_cast<xcb_window_t>(window->winId()) == focused)
            return window;
    }
    return nullptr;
}

// What Qt delivers to a window as the operator's hand: held back from a
// window that a window opened by itself holds up.
bool isOperatorInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

// A window that holds up others without being modal to Qt: a notice, or
// the countdown back after a plan's run. It holds up what its modality
// asked for itself: every window of the program but the boxes, or the
// window it belongs to; their keys, clicks and shortcuts are held back
// (but the release of a press begun before it showed) and their activation
// is handed to it.
//
// One that opens by itself behaves as desktops expect of one. It is never
// modal to Qt, which would ask the window manager to activate it as it
// shows, whatever Qt::WA_ShowWithoutActivating says (fluxbox follows that
// to another workspace), relay to it the keyboard offered to a window it
// blocks, and mark it modal to the window manager (openbox then sends the
// activation of a minimised window to it and leaves the window minimised).
// It shows without activation and takes no keyboard of its own: fluxbox
// offers the keyboard to every new window as it maps, IceWM to a new
// transient window whose owner has it. It asks for attention, and the main
// window with it while a notice waits, until it is answered. The window
// manager's activation or offer of the keyboard gives it the keyboard once
// it has been on show a moment (xfwm4's Alt+Tab skips a window that takes
// no keyboard). When the keyboard is in a window of the program that it
// holds up, it takes the keyboard at once: keys there would go nowhere.
// It takes no key or click in its first moment, nor while keys keep
// coming then: a key or click meant for another window, pressed before it
// showed or as it did, does not answer it. Each is judged by its own time,
// the X server's, so that a stall of the window's thread lets nothing
// through that waited meanwhile.
//
// A notice the operator asked for by a click or key takes the keyboard and
// answers at once, as a question does.
class HoldingWindow : public QObject {
public:
    enum Holds { Nothing, ItsOwner, TheProgram };
    enum Coming { ByItself, Asked };

    HoldingWindow(QWidget* window, Coming coming)
        : QObject(window), m_window(window), m_holds(holdsFor(window->windowModality())), m_coming(coming)
    {
        setObjectName(QLatin1String(kName));
        window->setWindowModality(Qt::NonModal);
        window->setProperty(kHoldsUpProperty, m_holds != Nothing);
        if (coming == ByItself) {
            window->setAttribute(Qt::WA_ShowWithoutActivating);
            letTakeKeyboard(window, false);
        }
        window->winId();
        m_moment.setSingleShot(true);
        m_moment.setTimerType(Qt::PreciseTimer);
        connect(&m_moment, &QTimer::timeout, this, &HoldingWindow::momentEnded);
        connect(qApp, &QGuiApplication::focusWindowChanged, this, &HoldingWindow::turnedTo);
        // Every window's input, and its own showing and hiding.
        qApp->installEventFilter(this);
        s_open << this;
    }

    ~HoldingWindow() override
    {
        s_open.removeAll(this);
        attentionOfTheMainWindow();
    }

    static HoldingWindow* of(const QWidget* window)
    {
        return window ? static_cast<HoldingWindow*>(
                            window->findChild<QObject*>(QLatin1String(kName), Qt::FindDirectChildrenOnly))
                      : nullptr;
    }

    // The window in front that opened by itself and holds up others, not a
    // notice; null for none.
    static QWidget* frontHolder()
    {
        for (auto each = s_open.crbegin(); each != s_open.crend(); ++each) {
            if ((*each)->m_holds != Nothing && (*each)->m_window->isVisible() && !isNotice((*each)->m_window))
                return (*each)->m_window;
        }
        return nullptr;
    }

    // Whether holder, on show, holds up window.
    static bool holdsUp(const QWidget* holder, const QWidget* window)
    {
        const HoldingWindow* holding = of(holder);
        return holding && window && window->windowHandle() && holding->holdsUp(window->windowHandle());
    }

    // Gives the window the keyboard now.
    void take()
    {
        letTakeKeyboard(m_window, true);
        m_window->activateWindow();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (watched == m_window && !event->spontaneous() && (type == QEvent::Show || type == QEvent::Hide)) {
            if (type == QEvent::Show)
                shown();
            else
                hidden();
            return false;
        }
        if (type == QEvent::Expose && m_coming == ByItself && watched == m_window->windowHandle() && !m_exposed &&
            m_window->isVisible() &&
            m_window->windowHandle()->isExposed()) {
            // Seen from now on: its first moment is counted from here too.
            m_exposed = true;
            momentFromNow();
            return false;
        }
        if (!isOperatorInput(type) || !m_window->isVisible())
            return false;
        QWindow* window = watched->isWindowType() ? static_cast<QWindow*>(watched)
                          : watched->isWidgetType() ? static_cast<QWidget*>(watched)->window()->windowHandle()
                                                    : nullptr;
        auto* input = static_cast<QInputEvent*>(event);
        if (window == m_window->windowHandle())
            return m_coming == ByItself && refusedInItsFirstMoment(input);
        if (!window || !holdsUp(window))
            return false;
        // Typing goes on in a window it holds up: those keys are not meant
        // for it either.
        if (type == QEvent::KeyPress && m_coming == ByItself && !isModifier(static_cast<QKeyEvent*>(input)->key()))
            lastsOnAfter(input);
        if (type == QEvent::MouseButtonRelease) {
            const Qt::MouseButton button = static_cast<QMouseEvent*>(input)->button();
            if (m_heldAtShow & button) {
                // The press began before the window showed: the widget that
                // had it hears that it ended (a held arrow stops).
                if (watched->isWidgetType())
                    m_heldAtShow &= ~button;
                return false;
            }
        }
        // Accepted, the key is tried as no shortcut; then it is held back.
        event->accept();
        return true;
    }

private:
    static Holds holdsFor(Qt::WindowModality modality)
    {
        return modality == Qt::ApplicationModal ? TheProgram : modality == Qt::WindowModal ? ItsOwner : Nothing;
    }

    static bool isModifier(int key)
    {
        return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
               key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
    }

    // Whether input came in the window's first moment: by its own time, the
    // X server's, where it has one, so that nothing that waited for the
    // program (a stalled window's thread) comes later than it was made;
    // else as it comes.
    bool inFirstMoment(const QInputEvent* input, quint32* serverTime) const
    {
        const ulong time = input->timestamp();
        *serverTime = m_timed && nativeFilter<ServerStamps>().stampedByServer(time) ? quint32(time) : 0;
        return *serverTime ? earlier(*serverTime, m_momentEnds) : !m_answers;
    }

    // A window that opened by itself takes no key or click in its first
    // moment, nor while keys keep coming then: they were meant for
    // another window.
    bool refusedInItsFirstMoment(QInputEvent* input)
    {
        const QEvent::Type type = input->type();
        // Where the pointer is, and what it hovers, is no answer.
        if (type == QEvent::MouseMove || type == QEvent::TouchUpdate || type == QEvent::TabletMove)
            return false;
        quint32 serverTime = 0;
        if (!inFirstMoment(input, &serverTime)) {
            // Later than the program's clock has it.
            if (!m_answers) {
                m_moment.stop();
                answerable(true);
            }
            return false;
        }
        if (type == QEvent::KeyPress && !isModifier(static_cast<QKeyEvent*>(input)->key())) {
            lastsOnAfter(input);
        } else if (m_answers) {
            // It waited for the program longer than the moment lasted.
            answerable(false);
            m_moment.start(serverTime ? qMax(1, qint32(m_momentEnds - serverTime)) : kMomentMsecs);
        }
        return true;
    }

    // A key pressed in the first moment makes it last on.
    void lastsOnAfter(const QInputEvent* key)
    {
        quint32 serverTime = 0;
        if (!inFirstMoment(key, &serverTime))
            return;
        if (serverTime && earlier(m_momentEnds, serverTime + kMomentMsecs))
            m_momentEnds = serverTime + kMomentMsecs;
        if (m_answers)
            answerable(false);
        // The key came no earlier than it was pressed: by then the moment
        // has lasted on as long.
        m_moment.start(kMomentMsecs);
    }

    // The first moment has ended on the program's clock: on the X server's
    // too, which stamps the operator's input, else it goes on for what is
    // left of it there.
    void momentEnded()
    {
        const quint32 now = m_timed ? serverTimeNow() : 0;
        if (now && earlier(now, m_momentEnds)) {
            m_moment.start(qMax(1, qint32(m_momentEnds - now)));
            return;
        }
        answerable(true);
    }

    // The first moment starts now, or lasts on from now.
    void momentFromNow()
    {
        const quint32 now = serverTimeNow();
        if (now && (!m_timed || earlier(m_momentEnds, now + kMomentMsecs))) {
            m_momentEnds = now + kMomentMsecs;
            m_timed = true;
        }
        if (m_answers)
            answerable(false);
        m_moment.start(kMomentMsecs);
    }

    bool holdsUp(QWindow* window) const
    {
        if (m_holds == Nothing || !m_window->isVisible())
            return false;
        // Nor what lies over it, its lists and its boxes.
        for (const QWindow* each = window; each; each = each->transientParent()) {
            if (each == m_window->windowHandle())
                return false;
        }
        // No box holds up another.
        if (qobject_cast<QMessageBox*>(widgetOf(window)))
            return false;
        if (m_holds == TheProgram)
            return true;
        const QWidget* owner = m_window->parentWidget() ? m_window->parentWidget()->window() : nullptr;
        for (const QWindow* each = window; owner && each; each = each->transientParent()) {
            if (each == owner->windowHandle())
                return true;
        }
        return false;
    }

    void shown()
    {
        // QDialog::exec makes any dialog modal as it shows it.
        if (m_window->windowModality() != Qt::NonModal)
            m_window->setWindowModality(Qt::NonModal);
        s_open.removeAll(this);
        s_open << this;
        m_heldAtShow = QGuiApplication::mouseButtons();
        m_exposed = false;
        m_timed = false;
        m_offered = false;
        if (m_coming == Asked) {
            answerable(true);
            take();
            return;
        }
        answerable(false);
        momentFromNow();
        QWindow* keyboard = windowWithTheKeyboard();
        if (keyboard && holdsUp(keyboard)) {
            take();
            return;
        }
        letTakeKeyboard(m_window, false);
        // In the state it maps with, and asked again once it has been on
        // show a moment: it may map on a workspace nobody sees, where
        // openbox did not mark it for the first, nor fluxbox always for a
        // request right after it mapped.
        QApplication::alert(m_window);
        nativeFilter<UrgencyKeeper>().tell(m_window, true);
        m_asksAttention = true;
        attentionOfTheMainWindow();
    }

    void hidden()
    {
        m_moment.stop();
        m_heldAtShow = Qt::NoButton;
        if (std::exchange(m_asksAttention, false))
            nativeFilter<UrgencyKeeper>().tell(m_window, false);
        letTakeKeyboard(m_window, false);
        attentionOfTheMainWindow();
    }

    // The operator came to the program: to a window it holds up.
    void turnedTo(QWindow* focused)
    {
        if (!focused || !holdsUp(focused))
            return;
        for (auto each = s_open.crbegin(); each != s_open.crend(); ++each) {
            if ((*each)->holdsUp(focused)) {
                if (*each == this)
                    take();
                return;
            }
        }
    }

    // Its buttons answer, and the window manager's offer gives it the
    // keyboard, once it has been on show a moment.
    void answerable(bool answers)
    {
        m_answers = answers;
        m_window->setProperty(kAnswersProperty, answers);
        if (answers && !m_offered && m_window->isVisible() && !m_window->isActiveWindow()) {
            m_offered = true;
            letTakeKeyboard(m_window, true);
            if (m_asksAttention)
                askForAttention(m_window, true);
        }
        auto* box = qobject_cast<QMessageBox*>(m_window);
        if (!box)
            return;
        const QList<QAbstractButton*> buttons = box->buttons();
        for (QAbstractButton* button : buttons)
            button->setEnabled(answers);
        // Disabled, a button passed the focus on; Space answers with the
        // default one again.
        if (answers && !qobject_cast<QAbstractButton*>(box->focusWidget())) {
            for (QAbstractButton* button : buttons) {
                auto* push = qobject_cast<QPushButton*>(button);
                if (push && push->isDefault())
                    push->setFocus(Qt::OtherFocusReason);
            }
        }
    }

    // The main window asks for attention while a notice that asked for it
    // waits for its answer.
    static void attentionOfTheMainWindow()
    {
        QWidget* main = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() == QLatin1String("MainWindow"))
                main = window;
        }
        if (!main || !main->isVisible())
            return;
        const bool waits = std::any_of(s_open.cbegin(), s_open.cend(), [](const HoldingWindow* each) {
            return each->m_asksAttention && isNotice(each->m_window) && each->m_window->isVisible();
        });
        if (waits != main->property(kAsksAttentionProperty).toBool()) {
            main->setProperty(kAsksAttentionProperty, waits);
            askForAttention(main, waits);
        }
    }

    static constexpr char kName[] = "qbvHoldingWindow";
    static constexpr char kAsksAttentionProperty[] = "qbvAsksAttention";
    // Whether it answers the operator's keys and clicks now, after its
    // first moment.
    static constexpr char kAnswersProperty[] = "qbvAnswers";
    static constexpr int kMomentMsecs = 1000;
    // In the order they showed.
    static QList<HoldingWindow*> s_open;

    QWidget* m_window;
    Holds m_holds;
    Coming m_coming;
    // The first moment on the program's clock: greys a box's buttons, and
    // judges input that has no time of the X server's.
    QTimer m_moment;
    // The first moment's end on the X server's clock, once m_timed.
    quint32 m_momentEnds = 0;
    bool m_timed = false;
    bool m_answers = false;
    bool m_exposed = false;
    // Whether the window manager's offer of the keyboard has been taken up
    // since it showed.
    bool m_offered = false;
    // The buttons held as it showed, whose release reaches the widget that
    // had the press.
    Qt::MouseButtons m_heldAtShow;
    bool m_asksAttention = false;
};

QList<HoldingWindow*> HoldingWindow::s_open;

QWidget* frontHolder()
{
    return HoldingWindow::frontHolder();
}

// A notice has no parent widget (it closes on its own, and nothing that
// closes must take it along), but its window is transient for the window
// it belongs to, chosen when it opens, so that the window manager keeps it
// above that window. Nothing belongs to a notice, so that no window is ever
// its own owner through others. Only a window that holds up that window
// (the countdown) takes the notice over as it shows; and when the window it
// belongs to goes, it belongs to the one then in front.
//
// A notice never covers a window opened after it that is modal or a box,
// nor a box open before it that is no notice (such a box stays where it
// is; an earlier notice moves aside itself): it moves beside them where the
// screen has room, so that every box open can be seen and answered.
class NoticeKeeper : public QObject {
public:
    explicit NoticeKeeper(QMessageBox* notice) : QObject(notice), m_notice(notice)
    {
        notice->winId();
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window != notice && window->isVisible() && qobject_cast<QMessageBox*>(window) && !isNotice(window))
                m_avoided << window;
        }
        // Every window shown from now on, and every window's exposure.
        qApp->installEventFilter(this);
        follow(qbvBoxParent());
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Hide:
            // Not when the window is minimised: it comes back.
            if (watched == m_owner.data() && !event->spontaneous())
                QMetaObject::invokeMethod(this, [this] { follow(qbvBoxParent()); }, Qt::QueuedConnection);
            break;
        case QEvent::Show:
            if (!event->spontaneous())
                openedLater(watched);
            break;
        case QEvent::Expose:
            if (watched->isWindowType() && static_cast<QWindow*>(watched)->isExposed())
                exposed(static_cast<QWindow*>(watched));
            break;
        default:
            break;
        }
        return false;
    }

private:
    // The window belongs to owner from now on, unless that would make a
    // notice an owner, or the notice its own.
    void follow(QWidget* owner)
    {
        QWidget* window = owner ? owner->window() : nullptr;
        if (window && (isNotice(window) || isAncestorThroughOwners(m_notice->windowHandle(), window->windowHandle())))
            return;
        m_owner = window;
        m_ownerWindow = window ? window->windowHandle() : nullptr;
        m_notice->windowHandle()->setTransientParent(m_ownerWindow);
        if (!m_notice->isVisible())
            return;
        tellTransientFor(m_notice, m_owner);
        // openbox restacks a window with the new owner only when that comes
        // up; it is above it now.
        m_notice->raise();
    }

    static bool isAncestorThroughOwners(const QWindow* ancestor, const QWindow* window)
    {
        // Bounded: even a loop made elsewhere does not hold the program.
        constexpr int kLongestChain = 64;
        int steps = 0;
        for (const QWindow* each = window; each && steps < kLongestChain; each = each->transientParent(), ++steps) {
            if (each == ancestor)
                return true;
        }
        return false;
    }

    void takenOverBy(QWidget* window)
    {
        if (!window || !window->isVisible() || window == m_waitsFor || window == m_owner)
            return;
        m_before = m_owner;
        follow(window);
    }

    void openedLater(QObject* watched)
    {
        if (!watched->isWidgetType() || watched == m_notice)
            return;
        auto* window = static_cast<QWidget*>(watched);
        if (window->isWindow() && HoldingWindow::holdsUp(window, m_owner)) {
            const QPointer<QWidget> holder = window;
            QMetaObject::invokeMethod(this, [this, holder] { takenOverBy(holder); }, Qt::QueuedConnection);
        }
        if (!window->isWindow() ||
            !(window->isModal() || window->property(kHoldsUpProperty).toBool() || qobject_cast<QMessageBox*>(window)) ||
            m_avoided.contains(window))
            return;
        m_avoided.removeAll(nullptr);
        m_avoided << window;
    }

    void exposed(QWindow* window)
    {
        if (!m_notice->isVisible())
            return;
        if (window == m_ownerWindow) {
            // openbox raises a window that holds up the window below it
            // with that window, and may leave the transients of the upper
            // one below it: the notice goes back on top when its owner
            // comes up over it.
            if (m_owner && ((m_owner->isModal() && QApplication::activeModalWidget() == m_owner) ||
                            m_owner->property(kHoldsUpProperty).toBool()))
                m_notice->raise();
        }
        const auto showsIn = [window](const QPointer<QWidget>& each) { return each && each->windowHandle() == window; };
        if (window == m_notice->windowHandle() || std::any_of(m_avoided.begin(), m_avoided.end(), showsIn))
            stepAside();
    }

    // Beside the windows it must not cover, or, with no room on the screen,
    // back below a window that opened after it, where it waits, blocked,
    // until that window closes.
    void stepAside()
    {
        QVector<QRect> avoided;
        const QRect frame = qbvFrameOnScreen(m_notice);
        bool covers = false;
        for (const QPointer<QWidget>& each : qAsConst(m_avoided)) {
            if (!each || !each->isVisible() || !each->windowHandle() || !each->windowHandle()->isExposed())
                continue;
            avoided << qbvFrameOnScreen(each);
            covers = covers || frame.intersects(avoided.last());
        }
        if (!covers)
            return;
        QScreen* screen = QGuiApplication::screenAt(frame.center());
        const QRect beside =
            besideOf(frame, avoided, (screen ? screen : QGuiApplication::primaryScreen())->availableGeometry());
        if (beside != frame) {
            moveFrame(m_notice, frame, beside.topLeft());
            return;
        }
        if (!m_owner || !m_avoided.contains(m_owner.data()) || !m_before)
            return;
        m_waitsFor = m_owner;
        follow(m_before);
        m_waitsFor->raise();
    }

    QMessageBox* m_notice;
    QPointer<QWidget> m_owner;
    QPointer<QWindow> m_ownerWindow;
    // The window before the one that took the notice over.
    QPointer<QWidget> m_before;
    // The window the notice waits below, for want of room beside it.
    QPointer<QWidget> m_waitsFor;
    // Windows the notice does not cover.
    QList<QPointer<QWidget>> m_avoided;
};

} // namespace

QWidget* qbvBoxParent(QWidget* parent)
{
    QWidget* modal = frontModal();
    if (parent && !isNotice(parent->window()) && parent->window()->isVisible() &&
        (!modal || isWithin(parent->window(), modal)))
        return parent;
    if (modal)
        return modal;
    QWidget* active = QApplication::activeWindow();
    if (active && !isNotice(active))
        return active;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("MainWindow"))
            return window;
    }
    return nullptr;
}

void qbvApplyRoundedMask(QWidget* widget, int radius)
{
    setRoundedMask(widget, radius);
    widget->installEventFilter(new RoundedMaskKeeper(widget, radius));
}

QLabel* qbvAddDialogTitleRow(QDialog* dialog, QBoxLayout* layout)
{
    auto* row = new QHBoxLayout();
    row->setObjectName(QStringLiteral("titleLayout"));
    auto* logo = new QToolButton(dialog);
    logo->setObjectName(QStringLiteral("logoButton"));
    logo->setFocusPolicy(Qt::NoFocus);
    logo->setMinimumSize(20, 20);
    row->addWidget(logo);
    auto* title = new QLabel(dialog);
    title->setObjectName(QStringLiteral("titleLabel"));
    row->addWidget(title);
    row->addStretch();
    auto* close = new QToolButton(dialog);
    close->setObjectName(QStringLiteral("toolButton"));
    // The style sheet gives it its picture; without one it still shows.
    close->setIcon(dialog->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setMinimumSize(35, 26);
    // Clicked (or Esc), never reached by Tab: the dialog opens with the
    // focus in its first field.
    close->setFocusPolicy(Qt::NoFocus);
    row->addWidget(close);
    QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    layout->addLayout(row);
    return title;
}

QPushButton* qbvAddDialogButtonRow(QDialog* dialog, QBoxLayout* layout)
{
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* confirm = new QPushButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "确定")), dialog);
    confirm->setObjectName(QStringLiteral("confirmPushButton"));
    confirm->setDefault(true);
    row->addWidget(confirm);
    auto* cancel = new QPushButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "取消")), dialog);
    cancel->setObjectName(QStringLiteral("cancelPushButton"));
    row->addWidget(cancel);
    layout->addLayout(row);
    // accept() is virtual: the dialog's own checks run.
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return confirm;
}

void qbvAskForDialogDecorations(QWidget* window)
{
    // The flags ask every window manager for a title and a close button;
    // openbox alone gives a dialog (any window but a torn-off tool bar or
    // menu) its buttons to minimise and maximise all the same. There the
    // window is named a torn-off tool bar first, then a dialog: openbox
    // decorates it so and otherwise keeps it as it keeps a dialog.
    static const bool openbox = underOpenbox();
    if (!openbox)
        return;
    window->winId();
    QXcbWindowFunctions::setWmWindowType(window->windowHandle(), QXcbWindowFunctions::Toolbar);
}

QRect qbvFrameOnScreen(const QWidget* window)
{
    QRect frame;
    if (window->isVisible() && frameOnServer(window, &frame))
        return frame;
    return window->frameGeometry();
}

void qbvTellQtWindowPlaces()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    if (qApp->findChild<QObject*>(QStringLiteral("qbvPlaceTeller"), Qt::FindDirectChildrenOnly))
        return;
    qApp->installNativeEventFilter(new PlaceTeller);
}

namespace {

QtMessageHandler g_passOn = nullptr;

void dropExpectedWindowWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && context.category && qstrcmp(context.category, "qt.qpa.xcb") == 0 &&
        message.contains(QLatin1String("BadWindow")) && message.contains(QLatin1String("TranslateCoords")))
        return;
    g_passOn(type, context, message);
}

// A warning of Qt's that says only what the program means to happen, kept
// out of the log; every other line passes on. When a modal window hides,
// Qt asks the X server which window lies under the pointer, walking down
// through the window manager's frames, and the frame of the window that
// just hid (under the pointer that clicked its button) can be gone on the
// way.
void keepExpectedWindowWarningsOutOfTheLog()
{
    static const bool installed = [] {
        g_passOn = qInstallMessageHandler(dropExpectedWindowWarnings);
        return true;
    }();
    (void)installed;
}

// Once shown, the window's frame (which the window manager added, and
// which some window managers put where the window itself was to go) is
// moved onto the screen where it sticks out; where it is larger than the
// screen, its top left stays on it.
class FrameOnScreenKeeper : public QObject {
public:
    FrameOnScreenKeeper(QWidget* window, const QRect& available)
        : QObject(window), m_window(window), m_available(available)
    {
        window->windowHandle()->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Expose || !m_window->windowHandle()->isExposed())
            return false;
        const QRect frame = qbvFrameOnScreen(m_window);
        const QPoint kept(qMax(m_available.left(), qMin(frame.left(), m_available.right() + 1 - frame.width())),
                          qMax(m_available.top(), qMin(frame.top(), m_available.bottom() + 1 - frame.height())));
        if (kept != frame.topLeft())
            moveFrame(m_window, frame, kept);
        deleteLater();
        return false;
    }

private:
    QWidget* m_window;
    QRect m_available;
};

} // namespace

void qbvPlaceOver(QWidget* window, QWidget* owner)
{
    keepExpectedWindowWarningsOutOfTheLog();
    qbvTellQtWindowPlaces();
    QWidget* over = owner && owner->window()->isVisible() ? owner->window() : nullptr;
    const QRect target = over ? qbvFrameOnScreen(over) : QRect();
    QScreen* screen = over ? QGuiApplication::screenAt(target.center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The window itself is placed: its frame, which the window manager adds
    // when it first shows it, is not known before. The title bar stays on
    // the screen.
    QRect placed(QPoint(), window->size());
    placed.moveCenter(over ? target.center() : available.center());
    const QMargins frame(window->geometry().left() - window->frameGeometry().left(),
                         window->geometry().top() - window->frameGeometry().top(), 0, 0);
    const QRect room = available - frame;
    placed.moveLeft(qMax(room.left(), qMin(placed.left(), room.right() + 1 - placed.width())));
    placed.moveTop(qMax(room.top(), qMin(placed.top(), room.bottom() + 1 - placed.height())));
    window->setGeometry(placed);
    window->winId();
    if (!window->windowHandle()->isExposed())
        new FrameOnScreenKeeper(window, available);
}

void qbvShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& message)
{
    QWidget* owner = qbvBoxParent(parent);
    QMessageBox box(icon, title, message, QMessageBox::NoButton, owner);
    box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "确定")), QMessageBox::AcceptRole);
    prepareBox(&box, [owner = QPointer<QWidget>(owner)] { return owner.data(); });
    box.exec();
}

void qbvShowInformation(QWidget* parent, const QString& message)
{
    qbvShowMessage(parent, QMessageBox::Information, text(QT_TRANSLATE_NOOP("QbvDialogParts", "提示")), message);
}

void qbvAskToFillIn(QWidget* field, const QString& message)
{
    qbvShowInformation(field, message);
    field->window()->activateWindow();
    field->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        edit->selectAll();
    else if (auto* spinBox = qobject_cast<QAbstractSpinBox*>(field))
        spinBox->selectAll();
    else if (auto* textEdit = qobject_cast<QTextEdit*>(field))
        textEdit->selectAll();
    else if (auto* plainEdit = qobject_cast<QPlainTextEdit*>(field))
        plainEdit->selectAll();
    else if (auto* comboBox = qobject_cast<QComboBox*>(field); comboBox && comboBox->lineEdit())
        comboBox->lineEdit()->selectAll();
}

namespace {

void showNoticeBox(QMessageBox* box, Qt::WindowModality modality, HoldingWindow::Coming coming)
{
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the main window ends the program, notices open or not.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    box->setWindowModality(modality);
    box->setProperty(kNoticeProperty, true);
    prepareBox(
        box, [owner = QPointer<QWidget>(qbvBoxParent())] { return owner.data(); }, modality == Qt::NonModal);
    new HoldingWindow(box, coming);
    new NoticeKeeper(box);
    box->show();
}

QMessageBox* showNotice(const QString& message, Qt::WindowModality modality, HoldingWindow::Coming coming)
{
    auto* box = new QMessageBox(QMessageBox::Information, text(QT_TRANSLATE_NOOP("QbvDialogParts", "提示")), message,
                                QMessageBox::NoButton, nullptr);
    box->addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "确定")), QMessageBox::AcceptRole);
    showNoticeBox(box, modality, coming);
    return box;
}

} // namespace

void qbvShowUnaskedNoticeBox(QMessageBox* box, Qt::WindowModality modality)
{
    // It comes while the operator works elsewhere (a run that starts, an
    // adapter that ends), also in another program.
    showNoticeBox(box, modality, HoldingWindow::ByItself);
}

void qbvLeaveOtherProgramsTheKeyboard(QWidget* window)
{
    if (!HoldingWindow::of(window))
        new HoldingWindow(window, HoldingWindow::ByItself);
}

bool qbvIsNotice(const QWidget* window)
{
    return isNotice(window);
}

QMessageBox* qbvShowUnaskedNotice(const QString& message, Qt::WindowModality modality)
{
    return showNotice(message, modality, HoldingWindow::ByItself);
}

QMessageBox* qbvShowAskedNotice(const QString& message, Qt::WindowModality modality, QWidget* actedIn)
{
    QWidget* from = actedIn ? actedIn : qbvBoxParent();
    QWindow* acted = from ? from->window()->windowHandle() : nullptr;
    // Only an X server tells where the keyboard is now; elsewhere the
    // operator is taken to be still there.
    xcb_window_t root = 0;
    const bool stillThere = !xServer(&root) || (acted && windowWithTheKeyboard() == acted);
    return showNotice(message, modality, stillThere ? HoldingWindow::Asked : HoldingWindow::ByItself);
}

bool qbvAskQuestion(QWidget* parent, const QString& message, bool closedAnswer, QPointer<QMessageBox>* open)
{
    QWidget* owner = qbvBoxParent(parent);
    QMessageBox box(QMessageBox::Question, text(QT_TRANSLATE_NOOP("QbvDialogParts", "确认")), message,
                    QMessageBox::NoButton, owner);
    QPushButton* yes = box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "是")), QMessageBox::YesRole);
    QPushButton* no = box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "否")), QMessageBox::NoRole);
    box.setEscapeButton(closedAnswer ? yes : no);
    if (closedAnswer)
        box.setDefaultButton(yes);
    prepareBox(&box, [owner = QPointer<QWidget>(owner)] { return owner.data(); });
    if (open)
        *open = &box;
    box.exec();
    // No button at all: its loop was ended, as by the system's end.
    return box.clickedButton() ? box.clickedButton() == yes : closedAnswer;
}

QbvSaveAnswer qbvAskToSave(QWidget* parent, const QString& message)
{
    QWidget* owner = qbvBoxParent(parent);
    QMessageBox box(QMessageBox::Question, text(QT_TRANSLATE_NOOP("QbvDialogParts", "确认")), message,
                    QMessageBox::NoButton, owner);
    QPushButton* save = box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "保存")), QMessageBox::AcceptRole);
    QPushButton* drop =
        box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "不保存")), QMessageBox::DestructiveRole);
    QPushButton* stay = box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "取消")), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(stay);
    prepareBox(&box, [owner = QPointer<QWidget>(owner)] { return owner.data(); });
    box.exec();
    if (box.clickedButton() == save)
        return QbvSaveAnswer::Save;
    if (box.clickedButton() == drop)
        return QbvSaveAnswer::Drop;
    // Also when nobody answered: the system ends the program.
    return QbvSaveAnswer::Stay;
}
