// The countdown overlay: a half-transparent frameless dialog over the main
// window that shows the time left until the first armed plan starts. Its
// button "取消调度计划" accepts it, which disarms every plan: clicked, or
// Space or Enter while it has the focus, which a notice that shows over the
// countdown takes from it. Opened by the operator's own "开始", it opens
// with that button in focus; back by itself after a plan's run, with none.
// Nothing else the operator does closes it. It holds up only the window it
// covers, and minimises that window with its own button.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QToolButton;

class CTransparenceWidget : public QDialog {
    Q_OBJECT
public:
    // Whether the operator's own click or key opens it, or it comes back by
    // itself.
    enum class Opening { ByItself, Asked };

    explicit CTransparenceWidget(QWidget* parent = nullptr, Opening opening = Opening::ByItself);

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

    Opening m_opening;
    QLabel* m_leftTimeLabel;
    QPushButton* m_closePushButton;
    QToolButton* m_minimizeButton;
};
