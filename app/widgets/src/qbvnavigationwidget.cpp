/*
 * Keeps a stack of pages with the default page at the bottom and slides between the top page and
 * the one below it on each push or pop. Each step first settles any unfinished earlier step and
 * records the leaving page in outgoing. It then builds a fresh state machine whose transition
 * animates the geometry of both pages, and scheduleStep passes animationStart and animationEnd to
 * slidestep::schedule. Entering the machine's last state calls animationFinished, which detaches
 * the leaving page. Each page's destroyed signal clears the pointers and stack entries that refer
 * to it.
 */
#include "qbvnavigationwidget.h"

#include "LoggingCategories.h"
#include "qbvpluginmanager.h"
#include "slidestep.h"

#include <QDebug>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSignalTransition>
#include <QState>
#include <QStateMachine>
#include <QStyleOption>
#include <QVector>

class QbvNavigationWidgetPrivate {
public:
    explicit QbvNavigationWidgetPrivate(QbvNavigationWidget* owner) : q(owner) {}
    // The machine is the parent of its states and animations, so they are deleted with it.
    ~QbvNavigationWidgetPrivate() { delete machine; }

    void buildSlideMachine(QWidget* pageA, QWidget* pageB, bool forward);
    // A step that comes before the slide of the last one ended: the page
    // that was leaving is put away now, as that slide's end would have,
    // unless it takes part in the new slide. Its machine goes with the new
    // one, and the page would stay where its slide stopped.
    void settleEarlierStep(QWidget* pageA, QWidget* pageB);

    QbvNavigationWidget* q;
    // Pages from the bottom (the default page) to the top; the top is the page on show or sliding
    // in.
    QVector<QWidget*> stack;
    QWidget* home = nullptr; // the default page, this widget's own
    QStateMachine* machine = nullptr;
    // Page sliding out in the latest step; it is detached when that step ends or the next step
    // starts.
    QWidget* outgoing = nullptr;
    QWidget* current = nullptr;
};

void QbvNavigationWidgetPrivate::settleEarlierStep(QWidget* pageA, QWidget* pageB)
{
    // The two pages in the new slide are left attached, because buildSlideMachine parents both to
    // this widget anyway.
    if (outgoing && outgoing != pageA && outgoing != pageB)
        outgoing->setParent(nullptr);
    outgoing = nullptr;
}

void QbvNavigationWidgetPrivate::buildSlideMachine(QWidget* pageA, QWidget* pageB, bool forward)
{
    // Example with a 400 by 300 widget: s1 puts pageA at x 0 and pageB at x 400, and s2 puts pageA
    // at x -400 and pageB at x 0.
    const int width = q->width();
    const int height = q->height();
    pageA->setParent(q);
    pageB->setParent(q);
    // Replacing the machine drops any slide still running from the step before.
    delete machine;
    machine = new QStateMachine();

    auto* s1 = new QState(machine);
    s1->assignProperty(pageA, "geometry", QRect(0, 0, width, height));
    s1->assignProperty(pageA, "visible", true);
    s1->assignProperty(pageB, "geometry", QRect(width, 0, width, height));
    auto* s2 = new QState(machine);
    s2->assignProperty(pageA, "geometry", QRect(-width, 0, width, height));
    s2->assignProperty(pageA, "visible", true);
    s2->assignProperty(pageB, "geometry", QRect(0, 0, width, height));
    // s3 sets no property; entering it only reports that the slide has ended.
    auto* s3 = new QState(machine);

    auto* slideA = new QPropertyAnimation(pageA, "geometry", machine);
    slideA->setDuration(slidestep::kSlideMs);
    auto* slideB = new QPropertyAnimation(pageB, "geometry", machine);
    slideB->setDuration(slidestep::kSlideMs);
    QObject::connect(s3, &QState::entered, q, &QbvNavigationWidget::animationFinished);

    // A push goes from s1 to s2, so the new page comes in from the right. A pop goes from s2 to
    // s1, so the top page leaves to the right while the page below returns.
    QState* from = forward ? s1 : s2;
    QState* to = forward ? s2 : s1;
    auto* slide = from->addTransition(q, &QbvNavigationWidget::animationStart, to);
    slide->addAnimation(slideA);
    slide->addAnimation(slideB);
    // animationEnd reaches s3 only from the target state, so an end signal that arrives before the
    // slide has started does nothing.
    to->addTransition(q, &QbvNavigationWidget::animationEnd, s3);
    machine->setInitialState(from);
    machine->start();
}

QbvNavigationWidget::QbvNavigationWidget(QWidget* parent) : QWidget(parent), d(new QbvNavigationWidgetPrivate(this))
{
}

QbvNavigationWidget::~QbvNavigationWidget()
{
    // A pushed page on show belongs to whoever pushed it.
    if (d->current && d->current != d->home)
        d->current->setParent(nullptr);
    // The pages that go with this widget must not call back into it.
    for (QWidget* page : qAsConst(d->stack))
        disconnect(page, nullptr, this, nullptr);
    // The default page goes with this widget, also while a pushed page has
    // it detached.
    if (d->home && !d->home->parent())
        delete d->home;
    // With d null, widgetDestory returns at once for child pages destroyed after this body.
    delete d;
    d = nullptr;
}

void QbvNavigationWidget::setDefaultWidget(QWidget* widget)
{
    // Only an empty stack accepts a default page, which becomes both the stack bottom and home.
    if (!d->stack.isEmpty()) {
        qCWarning(widgetsLog) << "DefaultWidget already exists!";
        return;
    }
    widget->setParent(this);
    d->stack.append(widget);
    d->home = widget;
    // A unique connection means a page pushed more than once calls widgetDestory only once when it
    // is destroyed.
    connect(widget, &QObject::destroyed, this, &QbvNavigationWidget::widgetDestory, Qt::UniqueConnection);
    widget->setGeometry(rect());
    widget->show();
}

QWidget* QbvNavigationWidget::defaultWidget() const
{
    return d->stack.isEmpty() ? nullptr : d->stack.first();
}

void QbvNavigationWidget::pushWidget(QWidget* widget)
{
    // The first page pushed onto an empty stack becomes the default page, with no slide.
    if (d->stack.isEmpty()) {
        setDefaultWidget(widget);
        return;
    }
    if (d->stack.last() == widget)
        return;
    d->settleEarlierStep(d->stack.last(), widget);
    d->outgoing = d->stack.last();
    d->buildSlideMachine(d->stack.last(), widget, true);
    d->stack.append(widget);
    d->current = widget;
    connect(widget, &QObject::destroyed, this, &QbvNavigationWidget::widgetDestory, Qt::UniqueConnection);
    widget->show();
    scheduleStep();
}

void QbvNavigationWidget::popWidget()
{
    // The default page is never popped.
    if (d->stack.size() < 2)
        return;
    d->settleEarlierStep(d->stack.at(d->stack.size() - 2), d->stack.last());
    QWidget* top = d->stack.takeLast();
    // The popped page stays a child until its slide ends, then animationFinished detaches it.
    d->outgoing = top;
    d->buildSlideMachine(d->stack.last(), top, false);
    d->current = d->stack.last();
    scheduleStep();
}

void QbvNavigationWidget::popAllWidget()
{
    // Only the top page slides out. The pages between it and the default page are removed at once;
    // each is given to qbvReleaseObject and detached if that returns false.
    if (d->stack.size() >= 2) {
        d->settleEarlierStep(d->stack.first(), d->stack.last());
        d->outgoing = d->stack.takeLast();
        while (d->stack.size() > 1) {
            QWidget* page = d->stack.takeLast();
            if (!qbvReleaseObject(page))
                page->setParent(nullptr);
        }
        d->buildSlideMachine(d->stack.first(), d->outgoing, false);
    }
    scheduleStep();
}

void QbvNavigationWidget::scheduleStep()
{
    slidestep::schedule(this, &QbvNavigationWidget::animationStart, &QbvNavigationWidget::animationEnd);
}

void QbvNavigationWidget::animationFinished()
{
    // The page is detached but not deleted, leaving it to whoever pushed it.
    if (d->outgoing)
        d->outgoing->setParent(nullptr);
    d->outgoing = nullptr;
}

void QbvNavigationWidget::widgetDestory(QObject* object)
{
    if (!d)
        return;
    if (object == d->current)
        d->current = nullptr;
    if (object == d->home)
        d->home = nullptr;
    // A page deleted by its owner must not be shown again by a later pop.
    if (object == d->outgoing)
        d->outgoing = nullptr;
    // removeAll also removes a page that was pushed at several depths.
    d->stack.removeAll(static_cast<QWidget*>(object));
}

void QbvNavigationWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    // Drawing PE_Widget lets style sheet backgrounds paint on this plain QWidget subclass.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void QbvNavigationWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only the top page is resized here; a slide sets the geometry of both of its pages itself.
    if (!d->stack.isEmpty())
        d->stack.last()->resize(size());
}
