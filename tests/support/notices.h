// Notices: the information boxes that block nobody (parentless, not
// modal), which results that nobody waits for bring up.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QStringList>

namespace torvatest {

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
