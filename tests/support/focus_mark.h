// Where the keyboard is, as the operator sees it: how clearly a widget
// shows that it has the focus, and the stops Tab makes round a window.
#pragma once

#include <QApplication>
#include <QImage>
#include <QStringList>
#include <QWidget>
#include <QtTest>

namespace torvatest {

// How many pixels the widget's focus mark changes clearly, on the widget
// and up to `around` pixels beside it: drawn as it is, with the focus,
// and once the focus has gone to elsewhere (or nowhere, for null), where
// it is left.
inline int focusMarkPixels(QWidget* focused, QWidget* elsewhere = nullptr, int around = 0)
{
    QWidget* parent = focused->parentWidget();
    const auto shot = [focused, parent, around] {
        const QPixmap pixels = around > 0 && parent
                                   ? parent->grab(focused->geometry().adjusted(-around, -around, around, around))
                                   : focused->grab();
        return pixels.toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage marked = shot();
    if (elsewhere)
        elsewhere->setFocus(Qt::OtherFocusReason);
    else
        focused->clearFocus();
    const QImage unmarked = shot();
    int changed = 0;
    for (int y = 0; y < marked.height() && y < unmarked.height(); ++y) {
        for (int x = 0; x < marked.width() && x < unmarked.width(); ++x) {
            const QRgb one = marked.pixel(x, y);
            const QRgb other = unmarked.pixel(x, y);
            const int distance = qAbs(qRed(one) - qRed(other)) + qAbs(qGreen(one) - qGreen(other)) +
                                 qAbs(qBlue(one) - qBlue(other));
            if (distance > 96)
                ++changed;
        }
    }
    return changed;
}

// The widget's object name, or its class where it has none.
inline QString nameOf(const QWidget* widget)
{
    if (!widget)
        return QStringLiteral("nothing");
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

// Tab pressed in window from the widget with the focus until it is back
// there (at most a bound of presses): the stops on the way, in order, and
// in unmarked those where nothing on them or just around them shows that
// the focus is there.
inline QStringList tabStopsRound(QWindow* window, QStringList* unmarked)
{
    QWidget* from = QApplication::focusWidget();
    QStringList stops;
    for (int press = 0; press < 200; ++press) {
        QTest::keyClick(window, Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        if (!focused || focused == from)
            break;
        stops << nameOf(focused);
        bool marked = focusMarkPixels(focused) > 0;
        focused->setFocus(Qt::TabFocusReason);
        // A view that scrolls its own pixels shows its mark around it.
        if (!marked)
            marked = focusMarkPixels(focused, nullptr, 3) > 0;
        if (!marked)
            *unmarked << stops.last();
        focused->setFocus(Qt::TabFocusReason);
    }
    return stops;
}

} // namespace torvatest
