// Shows the style sheet editor as an operator meets it, for
// scripts/screenshot-style-editor.sh (not a test): the plug-in is loaded,
// F12 pressed, the mouse moved over a button, Ctrl+Q and Ctrl+E pressed.
// Prints the editor's size once it is shown.
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPluginLoader>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &event);
}

QWidget* editorWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("CQssEditor"))
            return widget;
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QPluginLoader plugin(QStringLiteral(STYLE_EDITOR_PLUGIN));
    if (!plugin.instance()) {
        std::fprintf(stderr, "%s\n", qPrintable(plugin.errorString()));
        return 1;
    }
    QWidget window;
    window.setObjectName(QStringLiteral("startPage"));
    auto* layout = new QVBoxLayout(&window);
    auto* start = new QPushButton(QStringLiteral("开始分析"), &window);
    start->setObjectName(QStringLiteral("startButton"));
    layout->addWidget(start);
    window.move(600, 600);
    window.show();

    QTimer::singleShot(300, [&] {
        press(start, Qt::Key_F12, Qt::NoModifier);
        QWidget* editor = editorWindow();
        if (!editor)
            return;
        editor->move(0, 0);
        QMouseEvent move(QEvent::MouseMove, QPointF(4, 4), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(start, &move);
        press(start, Qt::Key_Q, Qt::ControlModifier);
        press(start, Qt::Key_E, Qt::ControlModifier);
        QTimer::singleShot(500, [editor] {
            std::printf("%dx%d\n", editor->frameGeometry().width(), editor->frameGeometry().height());
            std::fflush(stdout);
        });
    });
    return app.exec();
}
