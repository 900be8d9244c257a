// The message box the capture control showed the operator last, closed
// after its title was read.
#pragma once

#include <QApplication>
#include <QMessageBox>

// The title of the open message box, or an empty text when none is open.
inline QString closeOperatorMessage()
{
    QMessageBox* box = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<QMessageBox*>(widget))
            if (found->isVisible())
                box = found;
    if (!box)
        return QString();
    const QString title = box->windowTitle();
    box->close();
    return title;
}
