#include "qbvlesswindowdialog.h"

#include "qbvdialogparts.h"

#include <QMouseEvent>
#include <QShowEvent>

QbvLessWindowDialog::QbvLessWindowDialog(QWidget* parent) : QDialog(parent, Qt::WindowFlags())
{
    initDialog();
}

void QbvLessWindowDialog::initDialog()
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
}

void QbvLessWindowDialog::showEvent(QShowEvent* event)
{
    // Qt would place it from what it last heard of its parent's place,
    // which for a frameless window (this one's parent, often) can be stale.
    if (!event->spontaneous() && !testAttribute(Qt::WA_Moved) && parentWidget())
        qbvPlaceOver(this, parentWidget());
    QDialog::showEvent(event);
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
