/*
 * Shows one child widget at a time inside a frame. The widget is chosen either by a class name,
 * looked up in a cache and otherwise created through QbvPluginManager, or by handing in a widget,
 * which is cached under its address. QbvProxyWidgetPrivate holds the shared state: the shown
 * widget, its name and the previous one, the cache, and the message painted when nothing can be
 * shown. Each switch goes through addWidget, which releases or hides the previous widget. It then
 * puts the new one into the layout or, with animation on, slides it in from the right with a state
 * machine driven by the showAnimation signal. Cache entries are removed when their widget is
 * destroyed.
 */
#include "qbvproxywidget.h"

#include "LoggingCategories.h"
#include "qbvpluginmanager.h"
#include "slidestep.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QMap>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSignalTransition>
#include <QState>
#include <QStateMachine>

namespace {

// Strip left free at the frame's left edge by a slid-in widget.
constexpr int kSlideInset = 4;

QString emptyNameMessage()
{
    return QStringLiteral("your sourceWidgetName is empty!!!");
}

} // namespace

class QbvProxyWidgetPrivate {
public:
    explicit QbvProxyWidgetPrivate(QbvProxyWidget* owner) : q(owner), layout(new QHBoxLayout)
    {
        layout->setMargin(0);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    bool addWidget(QWidget* widget);
    void buildShowMachine(QWidget* widget);

    QbvProxyWidget* q;
    QStateMachine* machine = nullptr;
    QWidget* current = nullptr;
    QString currentName;
    // Name shown before the latest switch; addWidget releases or hides that cache entry.
    QString previousName;
    // Text painted while no widget is shown.
    QString message = emptyNameMessage();
    // Widgets by name, holding both class names and the address keys made by setWidget; switching
    // back to a name reuses its widget.
    QMap<QString, QWidget*> cache;
    QHBoxLayout* layout;
    bool animation = false;
    // When set, a name that yields no widget hides the frame instead of painting the message.
    bool failedHide = false;
};

bool QbvProxyWidgetPrivate::addWidget(QWidget* widget)
{
    // The old widget leaves the layout first so the new one does not sit beside it.
    if (current)
        layout->removeWidget(current);

    // Handles the previous name's entry. A null entry is dropped. A different widget is dropped
    // from the cache when qbvReleaseObject returns true; otherwise it is unparented and hidden but
    // stays cached for reuse. The same widget coming back is left alone.
    const auto previous = cache.find(previousName);
    if (previous != cache.end()) {
        QWidget* old = previous.value();
        if (!old) {
            cache.erase(previous);
        } else if (old != widget) {
            if (qbvReleaseObject(old)) {
                cache.erase(previous);
            } else {
                old->setParent(nullptr);
                old->hide();
            }
        }
    }

    qCDebug(widgetsLog) << widget;
    current = widget;
    // With no widget, the frame repaints so paintEvent draws the message, and false tells the
    // caller not to animate.
    if (!widget) {
        q->update();
        return false;
    }
    if (animation)
        buildShowMachine(widget);
    else
        layout->addWidget(widget);
    widget->show();
    cache.insert(currentName, widget);
    // UniqueConnection keeps a widget taken again from the cache from gaining a second connection.
    QObject::connect(widget, &QObject::destroyed, q, &QbvProxyWidget::widgetDestroyed, Qt::UniqueConnection);
    return true;
}

void QbvProxyWidgetPrivate::buildShowMachine(QWidget* widget)
{
    // Only one machine lives at a time; deleting the previous one also deletes its states and
    // animation, which are its children.
    delete machine;
    const int width = q->width();
    const int height = q->height();
    machine = new QStateMachine();
    // The widget is parented to the frame but kept out of the layout, so the geometry animation
    // can place it freely.
    widget->setParent(q);

    auto* s1 = new QState(machine);
    // The widget starts just past the right edge and ends at the inset: in a 400-wide frame it
    // moves from x 400 to x 4 and is 396 wide.
    s1->assignProperty(widget, "geometry", QRect(width, 0, width, height));
    auto* s2 = new QState(machine);
    s2->assignProperty(widget, "geometry", QRect(kSlideInset, 0, width - kSlideInset, height));
    auto* slide = new QPropertyAnimation(widget, "geometry", machine);
    slide->setDuration(slidestep::kSlideMs);
    // The slide runs on the frame's showAnimation signal, which scheduleAnimation passes to
    // slidestep::schedule after the widget is added.
    s1->addTransition(q, &QbvProxyWidget::showAnimation, s2)->addAnimation(slide);
    machine->setInitialState(s1);
    machine->start();
}

QbvProxyWidget::QbvProxyWidget(QWidget* parent) : QFrame(parent, Qt::WindowFlags()), d(new QbvProxyWidgetPrivate(this))
{
    setLayout(d->layout);
}

QbvProxyWidget::~QbvProxyWidget()
{
    // Each cached widget is disconnected before deletion so its destroyed signal does not reach
    // widgetDestroyed, which erases from the cache this loop walks.
    for (QWidget* widget : d->cache) {
        if (!widget)
            continue;
        qCDebug(widgetsLog) << "-------->QbvProxyWidget delete widget:" << widget;
        disconnect(widget, nullptr, this, nullptr);
        delete widget;
    }
    // At once: a start still queued for the machine would otherwise watch
    // the signals of this deleted widget.
    delete d->machine;
    delete d;
}

void QbvProxyWidget::setSourceWidgetName(const QString& name)
{
    // The same name does nothing; otherwise the current name becomes the previous one for
    // addWidget to release.
    if (name == d->currentName)
        return;
    d->previousName = d->currentName;
    d->currentName = name;
    createSourceWidget(name);
}

QString QbvProxyWidget::sourceWidgetName() const
{
    return d->currentName;
}

QStringList QbvProxyWidget::sourceWidgetNames() const
{
    return d->cache.keys();
}

void QbvProxyWidget::createSourceWidget(const QString& name)
{
    // An empty name clears the shown widget and restores the default message.
    if (d->currentName.isEmpty()) {
        d->message = emptyNameMessage();
        d->addWidget(nullptr);
        return;
    }

    // The cache is tried first; otherwise the plugin manager creates the named class with this
    // frame as parent, and an object that is not a widget is deleted.
    QWidget* widget = d->cache.value(name);
    if (!widget) {
        QObject* object = QbvPluginManager::instance()->newObject(d->currentName.toUtf8().constData(), this);
        widget = qobject_cast<QWidget*>(object);
        if (object && !widget)
            delete object;
    }
    if (!widget) {
        // With failedHide set, the frame hides and the shown widget, the names and the cache stay
        // as they are.
        if (d->failedHide) {
            qCWarning(widgetsLog) << "class load failed auto hide proxy widget!";
            hide();
            return;
        }
        d->message = QStringLiteral("Don't find [%1] Object, Please use the QbvPluginManager Registration!")
                         .arg(d->currentName);
        d->addWidget(nullptr);
        return;
    }

    // The object name follows the key, so a widget created by class name carries that name.
    widget->setObjectName(d->currentName);
    if (d->addWidget(widget))
        scheduleAnimation();
}

void QbvProxyWidget::setWidget(QWidget* widget)
{
    // The key is the widget's address as text, so passing the same widget again is a no-op.
    const QString key = QString::asprintf("%p", static_cast<void*>(widget));
    if (key == d->currentName)
        return;
    d->previousName = d->currentName;
    d->currentName = key;
    // widget must not be null: it is used here before addWidget's null check.
    widget->setParent(this);
    if (d->addWidget(widget))
        scheduleAnimation();
}

void QbvProxyWidget::scheduleAnimation()
{
    // Without animation, addWidget has already put the widget in the layout, so nothing is
    // scheduled.
    if (!d->animation)
        return;
    slidestep::schedule(this, &QbvProxyWidget::showAnimation, &QbvProxyWidget::animationComplete);
}

void QbvProxyWidget::setAnimation(bool on)
{
    d->animation = on;
}

bool QbvProxyWidget::isAnimation() const
{
    return d->animation;
}

void QbvProxyWidget::setFailedHide(bool on)
{
    d->failedHide = on;
    // The frame is visible unless failedHide is on and nothing is shown; turning the flag off
    // shows it again.
    setVisible(!(on && !d->current));
}

bool QbvProxyWidget::isFailedHide() const
{
    return d->failedHide;
}

void QbvProxyWidget::widgetDestroyed(QObject* object)
{
    // Removes the first cache entry that holds the destroyed object.
    for (auto it = d->cache.begin(); it != d->cache.end(); ++it) {
        if (it.value() == object) {
            d->cache.erase(it);
            break;
        }
    }
    // A widget deleted by its owner must not be touched again.
    if (object == d->current)
        d->current = nullptr;
}

void QbvProxyWidget::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    // A shown widget fills the frame; only an empty frame draws the message, centered in blue
    // 30-point Arial.
    if (d->current)
        return;
    QPainter painter(this);
    painter.setPen(Qt::blue);
    painter.setFont(QFont(QStringLiteral("Arial"), 30));
    painter.drawText(rect(), Qt::AlignCenter, d->message);
}
