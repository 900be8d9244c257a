// A column of tab tiles (fixed 180 px, ordered by priority at the first
// show) beside a frame for the pages. Each tile triggers its action;
// showing the widget selects the first tile again.
#pragma once

#include "qbvwidget.h"

#include <QSize>
#include <QWidget>

class QAction;
class QbvTabWidgetPrivate;

class QBV_WIDGET_API QbvTabWidget : public QWidget {
    Q_OBJECT
public:
    Q_INVOKABLE explicit QbvTabWidget(QWidget* parent = nullptr);
    ~QbvTabWidget() override;

    // The tile of action, placed at the first show by ascending priority;
    // its height is the action's "buttonHeight" property. Null for a null
    // action.
    virtual QWidget* addTab(QAction* action, int priority);
    virtual void setButtonSize(QSize size);
    void setVisible(bool visible) override;

protected slots:
    void setTabCheckState();

protected:
    void setWidget(QWidget* widget);

private:
    void layoutTabButtons();

    QbvTabWidgetPrivate* d;
};
