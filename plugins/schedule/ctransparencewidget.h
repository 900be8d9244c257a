// The countdown overlay: a half-transparent frameless dialog over the main
// window that shows the time left until the first armed plan starts. Its
// button "取消调度计划" accepts it, which disarms every plan.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class CTransparenceWidget : public QDialog {
    Q_OBJECT
public:
    explicit CTransparenceWidget(QWidget* parent = nullptr);

    void setCountdownText(const QString& text);
    QString countdownText() const;

private:
    QLabel* m_leftTimeLabel;
    QPushButton* m_closePushButton;
};
