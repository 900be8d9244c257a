// A freshly launched program meets its first notice while the operator
// types, for test_boxes: a main window with a text field, and with the
// argument "editor" a window of its own beside it (as the style editor) in
// whose field the operator types instead. It says the window typed in once
// shown ("window <id>"). Once that field holds a few characters, the notice
// that an adapter ended opens, holding up the program ("notice <id>"), and
// the window's thread is held from then on, reading none of the operator's
// keys, until the notice is on show and has the keyboard ("holding") and
// then until a line comes on its input: the keys typed meanwhile wait for
// the program. It says when the notice answers keys ("answers") and when
// it was answered ("answered"), and ends when its input does.
#include "qbvdialogparts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSocketNotifier>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <cstdlib>

namespace {

void say(const QString& line)
{
    QTextStream out(stdout);
    out << line << '\n';
    out.flush();
}

// Whether the X server has the keyboard in window.
bool hasTheKeyboard(WId window)
{
    static xcb_connection_t* const connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return false;
    xcb_get_input_focus_reply_t* focus =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const bool has = focus && focus->focus == window;
    std::free(focus);
    return has;
}

// Holds the window's thread until the notice is on show and has the
// keyboard, letting through none of the operator's input, then until a
// line comes on the input. Bounded: a test that fails lets it go.
void holdFor(QWidget* notice)
{
    constexpr int kBoundMsecs = 60000;
    QElapsedTimer held;
    held.start();
    while (!(notice->windowHandle()->isExposed() && hasTheKeyboard(notice->winId())) &&
           held.elapsed() < kBoundMsecs) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(10);
    }
    say(QStringLiteral("holding"));
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, kBoundMsecs) > 0) {
        char line[64];
        (void)::read(STDIN_FILENO, line, sizeof line);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QMainWindow main;
    main.setObjectName(QStringLiteral("MainWindow"));
    main.setGeometry(60, 60, 560, 400);
    auto* field = new QPlainTextEdit;
    main.setCentralWidget(field);
    QPlainTextEdit editor;
    editor.setWindowTitle(QStringLiteral("样式编辑器"));
    editor.setGeometry(200, 160, 400, 300);
    QPlainTextEdit* typedIn = app.arguments().contains(QStringLiteral("editor")) ? &editor : field;
    main.show();
    typedIn->window()->show();
    say(QStringLiteral("window %1").arg(typedIn->window()->winId()));

    QPointer<QMessageBox> notice;
    bool shown = false;
    QObject::connect(typedIn, &QPlainTextEdit::textChanged, [&] {
        if (shown || typedIn->toPlainText().size() < 4)
            return;
        shown = true;
        notice = new QMessageBox(QMessageBox::Warning, QStringLiteral("错误"),
                                 QStringLiteral("网卡 veth1 的捕获因错误而停止：The interface went down\n"
                                                "分析在其余网卡上继续。"),
                                 QMessageBox::NoButton);
        notice->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        QObject::connect(notice, &QDialog::finished, [] { say(QStringLiteral("answered")); });
        qbvShowUnaskedNoticeBox(notice, Qt::ApplicationModal);
        say(QStringLiteral("notice %1").arg(notice->winId()));
        holdFor(notice);
    });
    QTimer answering;
    QObject::connect(&answering, &QTimer::timeout, [&] {
        if (notice && notice->isVisible() && notice->buttons().first()->isEnabled()) {
            say(QStringLiteral("answers"));
            answering.stop();
        }
    });
    answering.start(20);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64];
        if (::read(STDIN_FILENO, line, sizeof line) <= 0)
            app.quit();
    });
    return app.exec();
}
