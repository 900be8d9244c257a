// Windows on a virtual X server under a window manager, as the X server has
// them: where a window and its frame lie, and a stand-in for the program's
// main window.
#pragma once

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

namespace torvatest {

// A window as the X server has it: its frame with the window manager's
// decorations (the window itself when it has none), or its own area only.
enum class WindowPart { Frame, Client };
inline QRect onServer(WId window, WindowPart part)
{
    QStringList arguments{QStringLiteral("-id"), QString::number(window)};
    if (part == WindowPart::Frame)
        arguments.prepend(QStringLiteral("-frame"));
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), arguments);
    xwininfo.waitForFinished();
    const QString said = QString::fromLatin1(xwininfo.readAllStandardOutput());
    auto valueOf = [&](const QString& label) {
        const int at = said.indexOf(label);
        return at < 0 ? -1 : said.mid(at + label.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    return QRect(valueOf(QStringLiteral("Absolute upper-left X:")), valueOf(QStringLiteral("Absolute upper-left Y:")),
                 valueOf(QStringLiteral("Width:")), valueOf(QStringLiteral("Height:")));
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
