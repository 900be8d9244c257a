// A large clickable tile with an icon, a word-wrapped caption and a red
// counter badge on the icon's corner; releasing the mouse on it, or Space
// or Return while it has the focus (Tab brings it, and the style's focus
// frame shows it), triggers the action it stands for.
#pragma once

#include "qbvwidget.h"

#include <QFrame>
#include <QIcon>

class QAction;
class QbvTabButtonPrivate;

class QBV_WIDGET_API QbvTabButton : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(QString badgeValue READ badgeValue WRITE setBadgeValue)
    Q_PROPERTY(QIcon icon READ icon WRITE setIcon)
public:
    Q_INVOKABLE explicit QbvTabButton(QWidget* parent = nullptr);
    ~QbvTabButton() override;

    void setText(const QString& text);
    QString text() const;
    void setIcon(const QIcon& icon);
    QIcon icon() const;
    QString badgeValue() const;
    void setChecked(bool on);
    void setDefaultAction(QAction* action);
    QAction* defaultAction() const;

public slots:
    // The badge is placed and revealed by the next paint of the button.
    void setBadgeValue(const QString& value);
    // Empty for 0, "99+" above 99.
    void setBadgeValue(int value);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QbvTabButtonPrivate* d;
};
