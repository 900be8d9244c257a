// Windows on a virtual X server under a window manager, as the X server has
// them: where a window and its frame lie, and a stand-in for the program's
// main window.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QWidget>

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

} // namespace torvatest
