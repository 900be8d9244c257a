// Base of the application's dialogs: no system frame; the operator moves
// the dialog by dragging its top band.
#pragma once

#include "qbvwidget.h"

#include <QDialog>
#include <QPoint>

class QBV_WIDGET_API QbvLessWindowDialog : public QDialog {
    Q_OBJECT
public:
    explicit QbvLessWindowDialog(QWidget* parent = nullptr);

protected:
    // Opens in the middle of the window it belongs to.
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void initDialog();

    // Press position inside the frame; x 0 means no drag in progress.
    QPoint m_dragOffset;
};

// Rows of the frame's top band that start a drag (also the main window's).
constexpr int QBV_DRAG_BAND_HEIGHT = 50;
