// Another program the operator types in: one window with a text field.
// It says its window id once shown ("window <id>"), and its whole text,
// line ends written as "\n", after each change ("text <text>"), so that a
// test sees where the keys it types go and that none is lost.
#include <QApplication>
#include <QPlainTextEdit>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QPlainTextEdit field;
    field.setWindowTitle(QStringLiteral("typing window"));
    field.setGeometry(40, 40, 360, 200);
    QTextStream out(stdout);
    QObject::connect(&field, &QPlainTextEdit::textChanged, [&] {
        out << "text " << field.toPlainText().replace(QLatin1Char('\n'), QLatin1String("\\n")) << '\n';
        out.flush();
    });
    field.show();
    out << "window " << field.winId() << '\n';
    out.flush();
    return app.exec();
}
