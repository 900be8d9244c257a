// Notices: the information boxes that block nobody (parentless, not
// modal), which results that nobody waits for bring up.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>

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
