#include "qbvlesswindowdialog.h"

#include <QMouseEvent>

QbvLessWindowDialog::QbvLessWindowDialog(QWidget* parent) : QDialog(parent, Qt::WindowFlags())
{
    initDialog();
}

void QbvLessWindowDialog::initDialog()
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
}

void QbvLessWindowDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragOffset = event->globalPos() - frameGeometry().topLeft();
    event->accept();
}

void QbvLessWindowDialog::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragOffset.setX(0);
    event->accept();
}

void QbvLessWindowDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if (m_dragOffset.x() > 0 && m_dragOffset.y() < QBV_DRAG_BAND_HEIGHT)
        move(event->globalPos() - m_dragOffset);
    event->accept();
}
