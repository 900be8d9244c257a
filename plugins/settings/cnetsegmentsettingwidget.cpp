/*
 * Builds the network segment page: a row of buttons above a table bound to a model of the
 * manager's segments. The buttons reach their slots by object name, and a double-click on a row
 * runs edit as well. Add and edit open CNetSegmentSettingDialog modally and pass its result item
 * to the model only when the dialog is accepted. When the page is destroyed, the manager's
 * segments are saved to the settings path found at construction.
 */
#include "cnetsegmentsettingwidget.h"

#include "CoreInterfaces.h"
#include "cnetsegmentsettingdialog.h"
#include "cnetsegmentsettingmodel.h"
#include "qbvdialogparts.h"
#include "qbvpluginmanager.h"
#include "qbvtableview.h"
#include "settingsdialogs.h"
#include "torvanetsegmentmanager.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QVBoxLayout>

CNetSegmentSettingWidget::CNetSegmentSettingWidget(QWidget* parent)
    : QWidget(parent), m_model(new CNetSegmentSettingModel(this))
{
    setupUi();
    m_tableView->setModel(m_model);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView->setColumnWidth(0, 100);
    m_tableView->setColumnWidth(1, 400);
    m_tableView->setColumnWidth(2, 200);
    connect(m_tableView, &QAbstractItemView::doubleClicked, this, &CNetSegmentSettingWidget::rowDoubleClicked);
    // This must come after setupUi, since it connects the on_<object name>_clicked slots to the
    // buttons created there; renaming a button or its slot breaks that connection.
    QMetaObject::connectSlotsByName(this);

    // The table shows the manager's current segments, which were read at
    // start and may since have been imported; reading the file again here
    // would drop an import that was not saved yet.
    if (auto* core = qbvFindPluginInterface<CoreGuiInterface>())
        m_settingsFile = core->settingsPath("netSegment.ini");
}

CNetSegmentSettingWidget::~CNetSegmentSettingWidget()
{
    // When no core interface was found, the path is empty and nothing is saved.
    if (!m_settingsFile.isEmpty())
        TORVANetSegmentManager::instance()->save(m_settingsFile);
}

void CNetSegmentSettingWidget::setupUi()
{
    setObjectName(QStringLiteral("netSegmentSettingWidget"));
    resize(668, 304);
    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout();
    struct Button {
        const char* name;
        const char* text;
        const char* tip;
    };
    // Each name must match an on_<name>_clicked slot. The texts are only marked with QT_TR_NOOP
    // here and are translated by tr() in the loop below.
    const Button kButtons[] = {
        {"addPushButton", QT_TR_NOOP("添加"), QT_TR_NOOP("添加网段规则")},
        {"editPushButton", QT_TR_NOOP("编辑"), QT_TR_NOOP("编辑网段规则")},
        {"deletePushButton", QT_TR_NOOP("删除"), QT_TR_NOOP("删除网段规则")},
    };
    for (const Button& spec : kButtons) {
        auto* button = new QPushButton(tr(spec.text), this);
        button->setObjectName(QLatin1String(spec.name));
        button->setToolTip(tr(spec.tip));
        buttons->addWidget(button);
    }
    buttons->addStretch();
    layout->addLayout(buttons);
    m_tableView = new QbvTableView(this);
    m_tableView->setObjectName(QStringLiteral("netSegmentTableView"));
    layout->addWidget(m_tableView);
}

int CNetSegmentSettingWidget::selectedRowOrTell()
{
    // An empty table returns -2 with no message, so callers that test for a negative result simply
    // return.
    if (m_model->rowCount() == 0)
        return -2;
    const QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        qbvAskToFillIn(m_tableView, tr("请先选择网段规则."));
        return -1;
    }
    // With several rows selected, the row of the first index that selectedRows returns is used.
    return rows.first().row();
}

void CNetSegmentSettingWidget::on_addPushButton_clicked()
{
    CNetSegmentSettingDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // takeResultItem hands over the new item, and the model decides whether it is kept.
    if (CNetSegmentSettingItem* item = dialog.takeResultItem())
        m_model->addDataItem(item);
}

void CNetSegmentSettingWidget::on_editPushButton_clicked()
{
    const int row = selectedRowOrTell();
    if (row < 0)
        return;
    // The dialog reads the row's item without changing it. On accept, updateDataItem puts the new
    // item in that same row.
    CNetSegmentSettingDialog dialog(m_model->getDataItem(row), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (CNetSegmentSettingItem* item = dialog.takeResultItem())
        m_model->updateDataItem(row, item);
}

void CNetSegmentSettingWidget::rowDoubleClicked(QModelIndex)
{
    on_editPushButton_clicked();
}

void CNetSegmentSettingWidget::on_deletePushButton_clicked()
{
    // This only makes sure something is selected; after confirmation every selected row is
    // removed.
    if (selectedRowOrTell() < 0)
        return;
    if (!askSettingsQuestion(this, tr("确定移除该网段规则?")))
        return;
    m_model->removeData(m_tableView->selectionModel()->selectedRows());
}
