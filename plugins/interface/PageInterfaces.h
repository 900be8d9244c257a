// Faces of a page set that more than one plug-in offers: a page that can be
// switched to, and a tool bar that takes actions and widgets by order key.
#pragma once

class QAction;
class QWidget;

class SwitchInterface {
public:
    // Shows the page set: its tool bar on the navigation bar, its page in
    // the work area.
    virtual void switchTo() = 0;

protected:
    ~SwitchInterface() = default;
};

class ToolBarInterface {
public:
    // Items are placed by ascending key, equal keys in order of addition.
    // A null action is ignored.
    virtual void addAction(QAction* action, int order) = 0;
    // False for a null widget.
    virtual bool addWidget(QWidget* widget, int order) = 0;

protected:
    ~ToolBarInterface() = default;
};
