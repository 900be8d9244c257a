// A frame that shows where the keyboard is, for a view that has no other
// way of showing it.
#pragma once

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

// Holds one widget, a margin away, and draws a frame in that margin while
// the widget has the focus: for a view that scrolls its own pixels, where
// a frame drawn over them would move with them.
class QbvFocusFrame : public QWidget {
public:
    QbvFocusFrame(QWidget* held, QWidget* parent) : QWidget(parent), m_held(held)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
        layout->addWidget(held);
        held->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            update();
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override
    {
        if (!m_held || !m_held->hasFocus())
            return;
        QPainter painter(this);
        painter.setPen(QPen(palette().color(QPalette::Highlight), kMargin, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.drawRect(QRectF(rect()).adjusted(kMargin / 2.0, kMargin / 2.0, -kMargin / 2.0, -kMargin / 2.0));
    }

private:
    static constexpr int kMargin = 2;
    QPointer<QWidget> m_held;
};
