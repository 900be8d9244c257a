// The style editor's window on a desktop with a window manager: F12 in a
// frameless modal dialog opened over another opens the editor over that
// dialog, and the editor keeps the program's icon once the dialogs are
// gone. Run under openbox, which frames and places the windows.
#include "../../support/x_windows.h"

#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QPixmap>
#include <QPluginLoader>
#include <QPointer>
#include <QProcess>
#include <QWindow>
#include <QtTest>

namespace {

QWidget* findEditor()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("CQssEditor") && widget->inherits("CQssEditor"))
            return widget;
    return nullptr;
}

// A frameless dialog of the program's, modal over parent.
std::unique_ptr<QDialog> framelessDialog(QWidget* parent, const QSize& size)
{
    auto dialog = std::make_unique<QDialog>(parent);
    dialog->setWindowFlags(dialog->windowFlags() | Qt::FramelessWindowHint);
    dialog->resize(size);
    return dialog;
}

} // namespace

class TestStyleEditorWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void opensOverTheNestedDialog_data();
    void opensOverTheNestedDialog();

private:
    QPluginLoader* m_loader = nullptr;
    QWidget* m_editor = nullptr;
    QWidget m_main;
};

void TestStyleEditorWindow::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("TORVA_WINDOW_MANAGER"))
        QSKIP("needs a window manager (openbox on a virtual X server)");
    m_loader = new QPluginLoader(QStringLiteral(STYLE_EDITOR_PLUGIN), this);
    QVERIFY2(m_loader->instance(), qPrintable(m_loader->errorString()));
    m_editor = findEditor();
    QVERIFY(m_editor);
    // Small enough to lie wholly over the dialog on the test's screen.
    m_editor->resize(360, 240);
    torvatest::showAsMainWindow(&m_main);
    QVERIFY(QTest::qWaitForWindowActive(&m_main));
}

void TestStyleEditorWindow::cleanupTestCase()
{
    // The editor goes with the plug-in, while the application is there.
    if (m_loader)
        m_loader->unload();
}

void TestStyleEditorWindow::opensOverTheNestedDialog_data()
{
    // openbox frames a window either before or after Qt hears where it
    // placed it: each try may meet either.
    QTest::addColumn<int>("attempt");
    for (int attempt = 1; attempt <= 3; ++attempt)
        QTest::addRow("attempt %d", attempt) << attempt;
}

// "添加调度计划" with "数据包过滤器" open over it: F12 there opens the editor
// in the middle of "数据包过滤器"; after both close, the editor, a window of
// its own again, still carries the program's icon.
void TestStyleEditorWindow::opensOverTheNestedDialog()
{
    m_editor->hide();
    std::unique_ptr<QDialog> plan = framelessDialog(&m_main, QSize(441, 433));
    std::unique_ptr<QDialog> filter;
    QPoint away;
    bool pressed = false;
    QTimer::singleShot(0, this, [&] {
        if (!QTest::qWaitForWindowExposed(plan.get()))
            return plan->reject();
        filter = framelessDialog(plan.get(), QSize(500, 380));
        QTimer::singleShot(0, this, [&] {
            if (QTest::qWaitForWindowExposed(filter.get())) {
                // The operator's key, to the window that has the keyboard.
                QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("F12")});
                QVERIFY(QTest::qWaitFor([&] { return m_editor->isVisible(); }, torvatest::kQtryHangGuardMs));
                pressed = m_editor->isVisible() && QTest::qWaitForWindowExposed(m_editor);
                away = torvatest::onServer(m_editor->winId(), torvatest::WindowPart::Frame).center() - torvatest::onServer(filter->winId(), torvatest::WindowPart::Frame).center();
            }
            filter->reject();
        });
        filter->exec();
        plan->reject();
    });
    plan->exec();
    QVERIFY(pressed);
    QVERIFY2(qAbs(away.x()) <= 12 && qAbs(away.y()) <= 12,
             qPrintable(QStringLiteral("%1,%2 from the middle").arg(away.x()).arg(away.y())));
    QTRY_VERIFY(!m_editor->parentWidget());
    QCOMPARE(m_editor->windowIcon().cacheKey(), m_main.windowIcon().cacheKey());
}

QTEST_MAIN(TestStyleEditorWindow)
#include "test_styleeditor_window.moc"
