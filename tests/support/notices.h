// Notices: the information boxes that block nobody (parentless, not
// modal), which results that nobody waits for bring up.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QStringList>

#include <algorithm>

namespace torvatest {

// The box's button for a standard answer: the standard button, or the
// program's own with the same role (questions say "是" and "否", boxes "确定").
inline QAbstractButton* answerButton(QMessageBox* box, QMessageBox::StandardButton answer)
{
    if (QAbstractButton* standard = box->button(answer))
        return standard;
    const QMessageBox::ButtonRole role = answer == QMessageBox::Yes  ? QMessageBox::YesRole
                                         : answer == QMessageBox::No ? QMessageBox::NoRole
                                                                     : QMessageBox::AcceptRole;
    for (QAbstractButton* button : box->buttons()) {
        if (box->buttonRole(button) == role)
            return button;
    }
    return nullptr;
}

// The windows on show that hold up the others: Qt's modal window, then the
// windows that opened by themselves and hold others up (a notice the
// operator must answer, the countdown), which are not modal to Qt.
inline QList<QWidget*> holdingWindows()
{
    QList<QWidget*> holding;
    if (QWidget* modal = QApplication::activeModalWidget())
        holding << modal;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->property("qbvHoldsUp").toBool())
            holding << widget;
    }
    return holding;
}

// Whether box's buttons answer now: a box that opens by itself answers
// nothing in its first moment on show.
inline bool answersNow(const QMessageBox* box)
{
    const QList<QAbstractButton*> buttons = box->buttons();
    return std::all_of(buttons.begin(), buttons.end(), [](const QAbstractButton* each) { return each->isEnabled(); });
}

// Whether window, which opened by itself, answers keys and clicks now, after
// its first moment on show.
inline bool answersNow(const QWidget* window)
{
    return window->property("qbvAnswers").toBool();
}

// The notice on screen, if there is one.
inline QMessageBox* shownNotice()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && !box->isModal())
            return box;
    }
    return nullptr;
}

// Texts of the notices on screen, which are closed.
inline QStringList takeNotices()
{
    QStringList texts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && !box->isModal()) {
            texts << box->text();
            box->close();
        }
    }
    return texts;
}

} // namespace torvatest
