// A frameless dialog as the operator meets it with the keyboard: it opens
// with the focus in its first field, Tab goes through its fields and never
// stops on the title row's buttons, and the window list names it as its
// caption does.
#pragma once

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

namespace torvatest {

// Shows dialog, types typed at once (the caller looks where it went), then
// Tab and Space, which must leave the dialog open.
inline void verifyOpensForTyping(QDialog* dialog, QWidget* first, const QString& typed)
{
    dialog->show();
    // Not qWaitForWindowActive: a window counts as active there while the
    // window it is transient for still is.
    QTRY_COMPARE(QApplication::activeWindow(), dialog);
    QWidget* focus = QApplication::focusWidget();
    QVERIFY2(focus == first, qPrintable(focus ? focus->objectName() : QStringLiteral("no focus")));
    QTest::keyClicks(focus, typed);

    QStringList tabOrder;
    QWidget* each = first;
    do {
        if ((each->focusPolicy() & Qt::TabFocus) && each->isVisibleTo(dialog) && each->isEnabled())
            tabOrder << each->objectName();
        each = each->nextInFocusChain();
    } while (each != first);
    QVERIFY2(!tabOrder.contains(QStringLiteral("toolButton")) && !tabOrder.contains(QStringLiteral("logoButton")),
             qPrintable(tabOrder.join(QLatin1Char(' '))));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), dialog->findChild<QLabel*>(QStringLiteral("titleLabel"))->text());
}

// A box that asks for a field to be filled in, as the operator meets it:
// the click on button brings it up, its "确定" closes it, and the operator
// types typed at once, wherever the focus then is. Returns the box's text.
inline QString typeAfterFillInBox(QAbstractButton* button, const QString& typed)
{
    QString told;
    QTimer answering;
    answering.setInterval(10);
    QObject::connect(&answering, &QTimer::timeout, [&told] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            told = box->text();
            box->buttons().value(0)->click();
        }
    });
    answering.start();
    button->click();
    answering.stop();
    QWidget* window = button->window();
    if (!QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, torvatest::kQtryHangGuardMs))
        return told;
    if (QWidget* focus = QApplication::focusWidget())
        QTest::keyClicks(focus, typed);
    return told;
}

// What a field shows, for the kinds of field that ask to be filled in.
inline QString fieldText(QWidget* field)
{
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        return edit->text();
    if (auto* spinBox = qobject_cast<QAbstractSpinBox*>(field))
        return spinBox->text();
    if (auto* textEdit = qobject_cast<QTextEdit*>(field))
        return textEdit->toPlainText();
    return QString();
}

} // namespace torvatest
