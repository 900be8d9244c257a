// The message box the capture control showed the operator last, closed
// after its title (and text) was read.
#pragma once

#include <QApplication>
#include <QMessageBox>

// The open message box, or null.
inline QMessageBox* operatorMessage()
{
    QMessageBox* box = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<QMessageBox*>(widget))
            if (found->isVisible())
                box = found;
    return box;
}

// The title of the open message box, or an empty text when none is open;
// `text` gets what it said.
inline QString closeOperatorMessage(QString* text = nullptr)
{
    QMessageBox* box = operatorMessage();
    if (!box)
        return QString();
    const QString title = box->windowTitle();
    if (text)
        *text = box->text();
    box->close();
    return title;
}

// The open message box titled `title`, or null.
inline QMessageBox* operatorMessageTitled(const QString& title)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->windowTitle() == title)
            return box;
    }
    return nullptr;
}

// Whether a message box titled `title` was open; it is closed after `text`
// got what it said.
inline bool closeOperatorMessageTitled(const QString& title, QString* text)
{
    QMessageBox* box = operatorMessageTitled(title);
    if (!box)
        return false;
    *text = box->text();
    box->close();
    return true;
}
