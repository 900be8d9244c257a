/*
 * A page widget with a fixed-width column of tab buttons on the left and a frame on the right that
 * holds the widgets given to setWidget. addTab only creates the buttons; the first show sorts them
 * by priority and puts them into the column once, then each show emits triggered on the first
 * button's action. Each action's triggered signal reaches setTabCheckState, which marks the button
 * of that action as checked and clears every other.
 */
#include "qbvtabwidget.h"

#include "qbvtabbutton.h"

#include <QAction>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>

namespace {

// Dynamic property on each button; layoutTabButtons sorts by it.
const char kPriorityProperty[] = "tab_priority";
// Read from the action: it gives the button's fixed height, so an action without it gives a button
// of height 0.
const char kButtonHeightProperty[] = "buttonHeight";
constexpr int kColumnWidth = 180;

} // namespace

class QbvTabWidgetPrivate {
public:
    // The buttons are children of scrollAreaWidgetContents, so they are deleted here, before the
    // widget's own children go.
    ~QbvTabWidgetPrivate() { qDeleteAll(buttons); }

    void setupUi(QWidget* form);

    QList<QbvTabButton*> buttons;
    QSpacerItem* spacer = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QSplitter* splitter = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* scrollAreaWidgetContents = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QFrame* frame = nullptr;
    QVBoxLayout* verticalLayoutFrame = nullptr;
    // Starts invalid, so setButtonSize acts on the first call unless that call passes the same
    // invalid size.
    QSize buttonSize{-1, -1};
};

void QbvTabWidgetPrivate::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("Form"));
    form->resize(653, 433);
    form->setWindowTitle(QCoreApplication::translate("Form", "Form"));

    horizontalLayout = new QHBoxLayout(form);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    splitter = new QSplitter(form);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->setFrameShape(QFrame::Panel);
    splitter->setFrameShadow(QFrame::Raised);
    splitter->setLineWidth(0);
    splitter->setOrientation(Qt::Horizontal);
    // A zero handle width, with the column's minimum and maximum both at kColumnWidth, leaves the
    // split at one fixed place.
    splitter->setHandleWidth(0);

    scrollArea = new QScrollArea(splitter);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    scrollArea->setMinimumSize(QSize(kColumnWidth, 0));
    scrollArea->setMaximumSize(QSize(kColumnWidth, QWIDGETSIZE_MAX));
    scrollArea->setFrameShape(QFrame::Panel);
    scrollArea->setFrameShadow(QFrame::Sunken);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setWidgetResizable(true);
    // The tab buttons take the keyboard themselves and show where it is:
    // their column would be a Tab stop that shows nothing.
    scrollArea->setFocusPolicy(Qt::NoFocus);
    scrollAreaWidgetContents = new QWidget();
    scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    scrollAreaWidgetContents->setGeometry(QRect(0, 0, 178, 431));
    verticalLayout = new QVBoxLayout(scrollAreaWidgetContents);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(1, 0, 1, 0);
    scrollArea->setWidget(scrollAreaWidgetContents);
    splitter->addWidget(scrollArea);

    frame = new QFrame(splitter);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::Panel);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setLineWidth(1);
    verticalLayoutFrame = new QVBoxLayout(frame);
    verticalLayoutFrame->setObjectName(QStringLiteral("verticalLayoutFrame"));
    verticalLayoutFrame->setSpacing(0);
    verticalLayoutFrame->setContentsMargins(0, 0, 0, 0);
    splitter->addWidget(frame);

    horizontalLayout->addWidget(splitter);
    // Hooks any on_<objectName>_<signal> slots of the form to the children named above.
    QMetaObject::connectSlotsByName(form);
}

QbvTabWidget::QbvTabWidget(QWidget* parent) : QWidget(parent), d(new QbvTabWidgetPrivate)
{
    d->setupUi(this);
}

QbvTabWidget::~QbvTabWidget()
{
    delete d;
}

QWidget* QbvTabWidget::addTab(QAction* action, int priority)
{
    if (!action)
        return nullptr;
    // Parented to the column's contents but kept out of its layout until layoutTabButtons, so
    // buttons added before the first show appear at once in priority order.
    auto* button = new QbvTabButton(d->scrollAreaWidgetContents);
    // The button emits triggered(false) on this action, so setTabCheckState sees the action as
    // sender.
    connect(action, SIGNAL(triggered()), this, SLOT(setTabCheckState()));
    button->setFixedHeight(action->property(kButtonHeightProperty).toInt());
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    button->setText(action->text());
    button->setProperty(kPriorityProperty, priority);
    button->setDefaultAction(action);
    button->setObjectName(action->objectName());
    d->buttons.append(button);
    // Returned as a plain QWidget, so the caller can style or size it without the button's own
    // interface.
    return button;
}

void QbvTabWidget::setButtonSize(QSize size)
{
    if (size == d->buttonSize)
        return;
    d->buttonSize = size;
    // Only buttons already added get the size; addTab gives later buttons no fixed width.
    for (QbvTabButton* button : qAsConst(d->buttons))
        button->setFixedSize(size);
}

void QbvTabWidget::setVisible(bool visible)
{
    QWidget::setVisible(visible);
    if (!visible || d->buttons.isEmpty())
        return;
    layoutTabButtons();
    // After the sort this is the lowest-priority button, so its page is opened on every show.
    if (QAction* first = d->buttons.first()->defaultAction())
        emit first->triggered(false);
}

void QbvTabWidget::layoutTabButtons()
{
    // A non-empty layout means the buttons are already in it, so this runs once; tabs added later
    // never get a place in the column.
    if (!d->verticalLayout->isEmpty())
        return;
    // Stable, so equal priorities keep the order of addTab; e.g. priorities 2, 1, 1 put the second
    // and third buttons before the first.
    std::stable_sort(d->buttons.begin(), d->buttons.end(), [](const QbvTabButton* a, const QbvTabButton* b) {
        return a->property(kPriorityProperty).toInt() < b->property(kPriorityProperty).toInt();
    });
    for (QbvTabButton* button : qAsConst(d->buttons))
        d->verticalLayout->addWidget(button);
    // Pushes the buttons to the top of the column instead of spreading them over its height.
    d->spacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    d->verticalLayout->addItem(d->spacer);
}

void QbvTabWidget::setTabCheckState()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    // Red text goes on the one button whose action fired; none stays marked if the sender belongs
    // to no button.
    for (QbvTabButton* button : qAsConst(d->buttons))
        button->setChecked(button->defaultAction() == action);
}

void QbvTabWidget::setWidget(QWidget* widget)
{
    // Each call adds below the earlier ones; nothing is removed or hidden.
    d->verticalLayoutFrame->addWidget(widget);
}
