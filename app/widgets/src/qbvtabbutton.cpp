/*
 * A framed, focusable tab made of an icon label and a word-wrapping text label, with a red count
 * badge over the icon's top-right corner. The badge only gets its text from setBadgeValue; each
 * paintEvent shows it, sizes it to that text and moves it into place. A mouse release or a
 * non-repeated Space, Select, Return or Enter emits triggered(false) on the default action, so the
 * action's slots run without the button checking it. setChecked only turns the text red.
 */
#include "qbvtabbutton.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace {

// The icon label is fixed at this size in both directions, while setIcon renders pixmaps at
// kIconPixmapSize.
constexpr int kIconLabelSize = 32;
constexpr int kIconPixmapSize = 48;
// Counts above this show as "99+"; e.g. setBadgeValue(150) shows "99+".
constexpr int kBadgeLimit = 99;
// Extra width beyond the text's advance, so the badge's colour shows on both sides of the digits.
constexpr int kBadgePadding = 6;

// Setting a style sheet repaints; only a change may do so from a paint.
void setStyleSheetOnce(QWidget* widget, const QString& styleSheet)
{
    // Comparing first keeps paintEvent from setting an equal sheet on every paint and so
    // repainting without end.
    if (widget->styleSheet() != styleSheet)
        widget->setStyleSheet(styleSheet);
}

} // namespace

// Holds the child labels, the action the button fires and the icon as given, so icon() can return
// it whole rather than as the label's pixmap.
class QbvTabButtonPrivate {
public:
    QLabel* iconLabel = nullptr;
    QLabel* textLabel = nullptr;
    QLabel* badge = nullptr;
    QAction* defaultAction = nullptr;
    QIcon icon;
};

QbvTabButton::QbvTabButton(QWidget* parent) : QFrame(parent), d(new QbvTabButtonPrivate)
{
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Raised);
    // As a tool button: Tab reaches it, a click leaves the focus where it is.
    setFocusPolicy(Qt::TabFocus);

    d->iconLabel = new QLabel(this);
    d->iconLabel->setObjectName(QStringLiteral("iconLabel"));
    d->iconLabel->setFixedSize(kIconLabelSize, kIconLabelSize);
    d->textLabel = new QLabel(this);
    d->textLabel->setObjectName(QStringLiteral("textLabel"));
    d->textLabel->setWordWrap(true);
    // A long text must not widen the tab column past its edge.
    d->textLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    d->badge = new QLabel(this);
    d->badge->setObjectName(QStringLiteral("vadgeValue"));
    // Stays hidden until paintEvent finds text on it and shows it.
    d->badge->hide();
    d->badge->setAlignment(Qt::AlignCenter);
    d->badge->setWindowFlags(d->badge->windowFlags() | Qt::WindowStaysOnTopHint);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 0, 8);
    layout->addWidget(d->iconLabel);
    // The text takes the rest of the button, so that a long one wraps
    // inside it instead of running past its edge.
    layout->addWidget(d->textLabel, 1);

    // Raising the badge last puts it above both labels, so where it overlaps the icon it is drawn
    // on top.
    d->iconLabel->raise();
    d->textLabel->raise();
    d->badge->raise();
}

QbvTabButton::~QbvTabButton()
{
    delete d;
}

void QbvTabButton::setText(const QString& text)
{
    d->textLabel->setText(text);
}

QString QbvTabButton::text() const
{
    return d->textLabel->text();
}

void QbvTabButton::setIcon(const QIcon& icon)
{
    d->icon = icon;
    // A null icon clears the label, so no stale pixmap from an earlier icon remains.
    if (icon.isNull())
        d->iconLabel->clear();
    else
        d->iconLabel->setPixmap(icon.pixmap(kIconPixmapSize, kIconPixmapSize, QIcon::Normal, QIcon::Off));
}

QIcon QbvTabButton::icon() const
{
    return d->icon;
}

QString QbvTabButton::badgeValue() const
{
    return d->badge->text();
}

void QbvTabButton::setBadgeValue(const QString& value)
{
    d->badge->setText(value);
    // A non-empty badge waits for the next paint, which places it.
    d->badge->setHidden(!value.isEmpty());
}

void QbvTabButton::setBadgeValue(int value)
{
    QString text;
    // Zero maps to an empty text, which paintEvent treats as no badge; negative values are shown
    // as they are.
    if (value > kBadgeLimit)
        text = QString::number(kBadgeLimit) + QLatin1Char('+');
    else if (value != 0)
        text = QString::number(value);
    setBadgeValue(text);
}

void QbvTabButton::setChecked(bool on)
{
    // An empty sheet drops the red text, so unchecking restores the style's own colour.
    d->textLabel->setStyleSheet(on ? QStringLiteral("color:red;") : QString());
}

void QbvTabButton::setDefaultAction(QAction* action)
{
    d->defaultAction = action;
}

QAction* QbvTabButton::defaultAction() const
{
    return d->defaultAction;
}

void QbvTabButton::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool press = key == Qt::Key_Space || key == Qt::Key_Select || key == Qt::Key_Return || key == Qt::Key_Enter;
    // Other keys, and held-down repeats of the four press keys, go to QFrame, so holding Space
    // fires the action only once.
    if (!press || event->isAutoRepeat()) {
        QFrame::keyPressEvent(event);
        return;
    }
    // With no default action set, the press is consumed and does nothing.
    if (d->defaultAction)
        emit d->defaultAction->triggered(false);
}

void QbvTabButton::focusInEvent(QFocusEvent* event)
{
    QFrame::focusInEvent(event);
    update();
}

void QbvTabButton::focusOutEvent(QFocusEvent* event)
{
    QFrame::focusOutEvent(event);
    update();
}

// Only the raised or sunken look changes here; the action fires on release.
void QbvTabButton::mousePressEvent(QMouseEvent*)
{
    setFrameShadow(QFrame::Sunken);
}

void QbvTabButton::mouseReleaseEvent(QMouseEvent*)
{
    setFrameShadow(QFrame::Raised);
    // Fires on every release, with no check of where the pointer was let go.
    if (d->defaultAction)
        emit d->defaultAction->triggered(false);
}

void QbvTabButton::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    // Drawn inside the contents, 2 pixels in from each edge, over what QFrame painted.
    if (hasFocus()) {
        // The frame the style draws on a button that Tab brought the focus to.
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.state |= QStyle::State_KeyboardFocusChange;
        option.rect = contentsRect().adjusted(2, 2, -2, -2);
        option.backgroundColor = palette().color(backgroundRole());
        QPainter painter(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
    QLabel* badge = d->badge;
    // An empty badge returns before show(), so a badge already shown stays visible, emptied of its
    // text and sheet.
    if (badge->text().isEmpty()) {
        setStyleSheetOnce(badge, QString());
        return;
    }
    badge->show();
    const QFontMetrics metrics = badge->fontMetrics();
    // E.g. a text 7 pixels wide in a font 16 high gives a 13 by 16 badge.
    const QSize size(metrics.horizontalAdvance(badge->text()) + kBadgePadding, metrics.height());
    badge->resize(size);
    const QPoint corner = d->iconLabel->geometry().topRight();
    // Centres the badge on the icon's top-right corner: for a 13 by 16 badge, 6 pixels left and 8
    // up from it.
    badge->move(corner.x() - size.width() / 2, corner.y() - size.height() / 2);
    setStyleSheetOnce(badge, QStringLiteral("border:1px white;background-color:red;color:white;"));
}
