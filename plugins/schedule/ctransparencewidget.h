// The countdown overlay: a half-transparent frameless dialog over the main
// window that shows the time left until the first armed plan starts. Its
// button "取消调度计划" accepts it, which disarms every plan: clicked, or
// Space or Enter while it has the focus, which a notice that shows over the
// countdown takes from it. Nothing else the operator does closes it. It
// holds up only the window it covers, and minimises that window with its
// own button.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QToolButton;

class CTransparenceWidget : public QDialog {
    Q_OBJECT
public:
    explicit CTransparenceWidget(QWidget* parent = nullptr);

    void setCountdownText(const QString& text);
    QString countdownText() const;

    void setVisible(bool visible) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void leaveCancelButton();
    void minimizeCovered();

    QLabel* m_leftTimeLabel;
    QPushButton* m_closePushButton;
    QToolButton* m_minimizeButton;
};
