// Windows on a virtual X server under a window manager, as the X server has
// them: where a window and its frame lie, and a stand-in for the program's
// main window.
#pragma once

#include "qtry_hang_guard.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <QWindow>
#include <QtPlatformHeaders/QXcbWindowFunctions>
#include <QtTest>

namespace torvatest {

// xdotool with the arguments, while the test's own windows go on answering
// the window manager; whether it succeeded. said: what it printed, trimmed.
inline bool xdotool(const QStringList& arguments, QString* said = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!QTest::qWaitFor([&tool] { return tool.state() == QProcess::NotRunning; }, kQtryHangGuardMs)) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    if (said)
        *said = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// The window that has the keyboard, as the X server says (0 for none:
// without -f, xdotool waits until some window has it).
inline WId keyboardWindow()
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus"), QStringLiteral("-f")});
    if (!tool.waitForFinished(kQtryHangGuardMs))
        tool.kill();
    tool.waitForFinished();
    return QString::fromLatin1(tool.readAllStandardOutput()).trimmed().toULongLong();
}

// What xwininfo says of window, with the options given.
inline QString windowInfo(WId window, const QStringList& options = {})
{
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), options + QStringList{QStringLiteral("-id"), QString::number(window)});
    xwininfo.waitForFinished();
    return QString::fromLatin1(xwininfo.readAllStandardOutput());
}

// The window manager's frame around window: the child of the root window
// that holds it; the window itself when it has no frame.
inline WId frameOf(WId window)
{
    auto idAfter = [](const QString& said, const QString& label) {
        const int at = said.indexOf(label);
        return at < 0 ? WId(0) : WId(said.mid(at + label.size()).section(QLatin1Char(' '), 0, 0).toULongLong(nullptr, 16));
    };
    // Bounded: a window manager nests a window a few levels deep at most.
    for (int level = 0; level < 8; ++level) {
        const QString said = windowInfo(window, {QStringLiteral("-children")});
        const WId parent = idAfter(said, QStringLiteral("Parent window id: "));
        if (!parent || parent == idAfter(said, QStringLiteral("Root window id: ")))
            break;
        window = parent;
    }
    return window;
}

// A window as the X server has it: its frame with the window manager's
// decorations (the window itself when it has none), or its own area only.
// (xwininfo's -frame chooses frames only where the pointer picks the
// window.)
enum class WindowPart { Frame, Client };
inline QRect onServer(WId window, WindowPart part)
{
    if (part == WindowPart::Frame)
        window = frameOf(window);
    const QString said = windowInfo(window);
    auto valueOf = [&](const QString& label) {
        const int at = said.indexOf(label);
        return at < 0 ? -1 : said.mid(at + label.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    // xwininfo tells the place of the border's outer edge, the size within it.
    const int border = qMax(0, valueOf(QStringLiteral("Border width:")));
    return QRect(valueOf(QStringLiteral("Absolute upper-left X:")), valueOf(QStringLiteral("Absolute upper-left Y:")),
                 valueOf(QStringLiteral("Width:")) + 2 * border, valueOf(QStringLiteral("Height:")) + 2 * border);
}

// A place on the screen as a failure message says it: "x,y wxh".
inline QString placeText(const QRect& place)
{
    return QStringLiteral("%1,%2 %3x%4").arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height());
}

// Where the program last asked the window manager to put window (its own
// area), whatever the window manager made of it; (-1, -1) when it did not
// say.
inline QPoint askedPlace(WId window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window), QStringLiteral("WM_NORMAL_HINTS")});
    xprop.waitForFinished();
    const QString said = QString::fromLatin1(xprop.readAllStandardOutput());
    const QRegularExpression location(QStringLiteral("specified location: (-?\\d+), (-?\\d+)"));
    const QRegularExpressionMatch found = location.match(said);
    return found.hasMatch() ? QPoint(found.captured(1).toInt(), found.captured(2).toInt()) : QPoint(-1, -1);
}

// What xprop says of window's property.
inline QString propertyOf(WId window, const char* name)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QLatin1String(name)});
    xprop.waitForFinished();
    return QString::fromLatin1(xprop.readAllStandardOutput());
}

// Whether window asks for attention, both in its state and by the urgency
// hint of its WM_HINTS (some panels read the one, some the other); what it
// asks for, where it is not both.
inline QString attentionAskedBy(WId window)
{
    const bool state =
        propertyOf(window, "_NET_WM_STATE").contains(QLatin1String("_NET_WM_STATE_DEMANDS_ATTENTION"));
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QStringLiteral("-notype"),
                                          QStringLiteral("-f"), QStringLiteral("WM_HINTS"), QStringLiteral("32c"),
                                          QStringLiteral("=$0"), QStringLiteral("WM_HINTS")});
    xprop.waitForFinished();
    const QString hints = QString::fromLatin1(xprop.readAllStandardOutput()).section(QLatin1Char('='), 1).trimmed();
    // ICCCM's UrgencyHint.
    const bool urgent = hints.toUInt() & (1u << 8);
    return state && urgent ? QStringLiteral("asks") : state ? QStringLiteral("asks in its state only")
                                                  : urgent ? QStringLiteral("asks by its urgency only")
                                                           : QStringLiteral("does not ask");
}

// Makes window look to the boxes as the program's main window does:
// frameless, found by its name, with the program's icon; then shows it.
inline void showAsMainWindow(QWidget* window)
{
    window->setObjectName(QStringLiteral("MainWindow"));
    window->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    window->setGeometry(100, 100, 700, 500);
    QPixmap logo(16, 16);
    logo.fill(Qt::darkCyan);
    window->setWindowIcon(QIcon(logo));
    window->show();
}

// A panel along the bottom of the screen, as desktops keep one there: the
// window manager leaves it out of the room windows have. While it lives.
class BottomPanel {
public:
    explicit BottomPanel(int height)
    {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        m_panel.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        m_panel.setGeometry(screen.left(), screen.bottom() + 1 - height, screen.width(), height);
        m_panel.winId();
        QXcbWindowFunctions::setWmWindowType(m_panel.windowHandle(), QXcbWindowFunctions::Dock);
        QProcess::execute(QStringLiteral("xprop"),
                          {QStringLiteral("-id"), QString::number(m_panel.winId()), QStringLiteral("-f"),
                           QStringLiteral("_NET_WM_STRUT_PARTIAL"), QStringLiteral("32c"), QStringLiteral("-set"),
                           QStringLiteral("_NET_WM_STRUT_PARTIAL"),
                           QStringLiteral("0,0,0,%1,0,0,0,0,0,0,%2,%3")
                               .arg(height)
                               .arg(screen.left())
                               .arg(screen.right())});
        m_panel.show();
    }

    // Whether the screen's room has shrunk by the panel.
    bool isInPlace() const
    {
        return QGuiApplication::primaryScreen()->availableGeometry().bottom() < m_panel.geometry().top();
    }

private:
    QWidget m_panel;
};

} // namespace torvatest
