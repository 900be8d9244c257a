// The main window's page area: a stack of pages over a fixed default page;
// a push slides the new page in from the right, a pop slides the page
// underneath back in from the left.
#pragma once

#include "qbvwidget.h"

#include <QWidget>

class QbvNavigationWidgetPrivate;

class QBV_WIDGET_API QbvNavigationWidget : public QWidget {
    Q_OBJECT
public:
    explicit QbvNavigationWidget(QWidget* parent = nullptr);
    ~QbvNavigationWidget() override;

    void setDefaultWidget(QWidget* widget);
    QWidget* defaultWidget() const;
    void pushWidget(QWidget* widget);
    void popWidget();
    void popAllWidget();

signals:
    void animationStart();
    void animationEnd();
    void widgetPushed();

public slots:
    void animationFinished();
    void widgetDestory(QObject* object);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleStep();

    QbvNavigationWidgetPrivate* d;
    friend class QbvNavigationWidgetPrivate;
};
