// The big-button tool bar: one 80x80 tool button per action with its text
// under the icon, separators and foreign widgets, placed left to right by
// their order numbers when the bar is first shown. A clicked page action
// stays checked, the pages' buttons exclusive; a command is never checked
// and answers every click. As on a tab bar, Tab stops at the page shown
// and the arrows go on to the other pages, never to a command.
#pragma once

#include "qbvwidget.h"

#include <QFrame>
#include <QList>
#include <QSize>

class QAction;
class QHBoxLayout;
class QToolButton;

class QBV_WIDGET_API QbvToolBarWidget : public QFrame {
    Q_OBJECT
public:
    explicit QbvToolBarWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // False for a null action; index orders the button among the others.
    bool addAction(QAction* action, int index);
    // The same for an action that does something rather than show a page.
    bool addCommand(QAction* action, int index);
    // False for a null widget. Before the first show it is ordered with the
    // buttons; afterwards it is appended to the row at once.
    bool addWidget(QWidget* w, int index);
    void addSeparator(int index);
    void hideButton(QAction* action, bool hide);
    // Triggers the action of the button numbered 1.
    void triggerDefaultAction();

    QSize buttonSize() const;
    void setButtonSize(QSize size);
    QSize iconSize() const;
    void setIconSize(QSize size);

public slots:
    void setActionChecked();

protected:
    void setVisible(bool visible) override;

private:
    bool addButton(QAction* action, int index, bool page);
    void setToolButton(QToolButton* button, QAction* action, int index, bool page);
    QToolButton* buttonOf(QAction* action) const;
    void keepTabOnShownPage();

    QHBoxLayout* m_layout;
    // Tool buttons and separators, in adding order until the first show.
    QList<QWidget*> m_items;
    // Everything the first show lays out: items and widgets added before it.
    QList<QWidget*> m_pending;
    bool m_laidOut = false;
    QSize m_buttonSize{80, 80};
    QSize m_iconSize{48, 48};
};
