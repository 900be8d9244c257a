/*
 * A frameless, round-cornered dialog for picking protocols, with a title row and close button, a
 * combo for list or layered display, a tree view, and confirm and cancel buttons. The tree shows a
 * model created by the plugin manager from a class name. The dialog reaches that model only
 * through QAbstractItemModel and its displayMode and selectedList properties. If no such model is
 * created, the constructor returns before connecting any button or the combo, and the accessors
 * answer 0 and an empty list.
 */
#include "cprotocoldialog.h"

#include "qbvpluginmanager.h"
#include "qbvtreeview.h"

#include <QAbstractItemModel>
#include <QBitmap>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Width given to the first column whenever list mode, index 0, is shown.
constexpr int kListColumnWidth = 150;

} // namespace

CProtocolDialog::CProtocolDialog(QWidget* parent) : QbvLessWindowDialog(parent)
{
    setupUi();
    // Needs the object names set by setupUi, so it runs after it.
    QMetaObject::connectSlotsByName(this);

    // Rounded corners, made once for the form's size.
    QBitmap mask(size());
    // In the mask, pixels left color0 are cut away and those painted color1 stay visible.
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    painter.setBrush(Qt::color1);
    painter.setPen(Qt::color1);
    painter.drawRoundedRect(mask.rect(), 8, 8, Qt::AbsoluteSize);
    painter.end();
    setMask(mask);

    titleLabel->setText(tr("协议规则"));

    QObject* created = QbvPluginManager::instance()->newObject("QbvProtocolListModel", this);
    // qobject_cast yields null when nothing was created or the object is not an item model, and
    // the early return below then skips every connection.
    protocolModel = qobject_cast<QAbstractItemModel*>(created);
    if (!protocolModel)
        return;
    qbvTreeView->setModel(protocolModel);
    connect(confirmPushButton, SIGNAL(clicked()), this, SLOT(accept()));
    connect(cancelPushButton, SIGNAL(clicked()), this, SLOT(reject()));
    connect(protocolModeComboBox, SIGNAL(currentIndexChanged(int)), this, SLOT(comboBoxChanged(int)));
    connect(toolButton, SIGNAL(clicked()), this, SLOT(reject()));
    // No change signal fires for the combo's starting index, so the list width is applied here.
    if (protocolModeComboBox->currentIndex() == 0)
        qbvTreeView->setColumnWidth(0, kListColumnWidth);
    // The dialog opens in its list, on the first protocol, so that the
    // arrows and the space bar work at once.
    qbvTreeView->setFocus();
    if (protocolModel->rowCount() > 0)
        qbvTreeView->setCurrentIndex(protocolModel->index(0, 0));
}

void CProtocolDialog::setupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Dialog"));
    resize(400, 400);
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    const QMargins margins = verticalLayout->contentsMargins();
    // A zero top margin lets the title row reach the top edge, and 10 px stay free below the
    // buttons.
    verticalLayout->setContentsMargins(margins.left(), 0, margins.right(), 10);

    horizontalLayout_4 = new QHBoxLayout();
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    const QMargins titleMargins = horizontalLayout_4->contentsMargins();
    // A zero left margin puts the logo flush with the row's start.
    horizontalLayout_4->setContentsMargins(0, titleMargins.top(), titleMargins.right(), titleMargins.bottom());
    logoButton = new QToolButton(this);
    logoButton->setObjectName(QStringLiteral("logoButton"));
    logoButton->setMinimumSize(20, 20);
    logoButton->setFocusPolicy(Qt::NoFocus);
    horizontalLayout_4->addWidget(logoButton);
    titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    horizontalLayout_4->addWidget(titleLabel);
    horizontalSpacer_2 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_4->addItem(horizontalSpacer_2);
    toolButton = new QToolButton(this);
    toolButton->setObjectName(QStringLiteral("toolButton"));
    toolButton->setMinimumSize(35, 26);
    // The close mark of every frameless dialog; a style sheet may draw its own.
    toolButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    // Clicked (or Esc), never reached by Tab or the arrows.
    toolButton->setFocusPolicy(Qt::NoFocus);
    horizontalLayout_4->addWidget(toolButton);
    verticalLayout->addLayout(horizontalLayout_4);

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    label = new QLabel(this);
    label->setObjectName(QStringLiteral("label"));
    label->setMaximumWidth(50);
    horizontalLayout->addWidget(label);
    protocolModeComboBox = new QComboBox(this);
    protocolModeComboBox->setObjectName(QStringLiteral("protocolModeComboBox"));
    // Two entries for the two display modes, left empty here; retranslateUi gives them their
    // texts.
    protocolModeComboBox->addItem(QString());
    protocolModeComboBox->addItem(QString());
    horizontalLayout->addWidget(protocolModeComboBox);
    verticalLayout->addLayout(horizontalLayout);

    qbvTreeView = new QbvTreeView(this);
    qbvTreeView->setObjectName(QStringLiteral("qbvTreeView"));
    verticalLayout->addWidget(qbvTreeView);

    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_2->addItem(horizontalSpacer);
    confirmPushButton = new QPushButton(this);
    confirmPushButton->setObjectName(QStringLiteral("confirmPushButton"));
    horizontalLayout_2->addWidget(confirmPushButton);
    cancelPushButton = new QPushButton(this);
    cancelPushButton->setObjectName(QStringLiteral("cancelPushButton"));
    horizontalLayout_2->addWidget(cancelPushButton);
    verticalLayout->addLayout(horizontalLayout_2);

    retranslateUi();
}

void CProtocolDialog::retranslateUi()
{
    setWindowTitle(tr("协议规则"));
    label->setText(QCoreApplication::translate("Dialog", "类型："));
    protocolModeComboBox->setItemText(0, QCoreApplication::translate("Dialog", "列表"));
    protocolModeComboBox->setItemText(1, QCoreApplication::translate("Dialog", "分层"));
    confirmPushButton->setText(QCoreApplication::translate("Dialog", "确定"));
    cancelPushButton->setText(QCoreApplication::translate("Dialog", "取消"));
}

void CProtocolDialog::comboBoxChanged(int index)
{
    if (index == 0)
        qbvTreeView->setColumnWidth(0, kListColumnWidth);
    // A direct call has no sender and is let through, while a signal from any other object stops
    // after the first width step.
    if (sender() && sender() != protocolModeComboBox)
        return;
    if (protocolModel)
        protocolModel->setProperty("displayMode", index);
    // The model's columns changed under the view: column 0 keeps its width.
    if (index == 0)
        qbvTreeView->setColumnWidth(0, kListColumnWidth);
}

int CProtocolDialog::displayMode()
{
    // Without a model the answer is 0, the combo's first entry.
    return protocolModel ? protocolModel->property("displayMode").toInt() : 0;
}

void CProtocolDialog::setSelectedList(const QStringList& numbers)
{
    // Does nothing without a model. The numbers are handed over as the model's selectedList
    // property.
    if (protocolModel)
        protocolModel->setProperty("selectedList", numbers);
}

QStringList CProtocolDialog::selectedList()
{
    // Empty without a model.
    return protocolModel ? protocolModel->property("selectedList").toStringList() : QStringList();
}
