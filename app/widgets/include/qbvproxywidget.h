// A frame that shows a widget made by class name through the class
// factory (or handed over directly), keeping every widget it made so that
// switching back to a name shows the same instance again.
#pragma once

#include "qbvwidget.h"

#include <QFrame>
#include <QStringList>

class QbvProxyWidgetPrivate;

class QBV_WIDGET_API QbvProxyWidget : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString sourceWidgetName READ sourceWidgetName WRITE setSourceWidgetName)
    Q_PROPERTY(bool failedHide READ isFailedHide WRITE setFailedHide)
public:
    explicit QbvProxyWidget(QWidget* parent);
    ~QbvProxyWidget() override;

    void setSourceWidgetName(const QString& name);
    QString sourceWidgetName() const;
    QStringList sourceWidgetNames() const;
    void setWidget(QWidget* widget);
    void setAnimation(bool on);
    bool isAnimation() const;
    void setFailedHide(bool on);
    bool isFailedHide() const;

signals:
    void showAnimation();
    void animationComplete();

public slots:
    void widgetDestroyed(QObject* object);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void createSourceWidget(const QString& name);
    void scheduleAnimation();

    QbvProxyWidgetPrivate* d;
    friend class QbvProxyWidgetPrivate;
};
