// A frameless dialog as the operator meets it with the keyboard: it opens
// with the focus in its first field, Tab goes through its fields and never
// stops on the title row's buttons, and the window list names it as its
// caption does.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QStringList>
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

} // namespace torvatest
