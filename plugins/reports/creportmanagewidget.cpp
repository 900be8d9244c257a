/*
 * Shows the saved reports in a table beside five buttons (view, open folder, modify, delete,
 * export), whose on_<name>_clicked handlers are bound by object name. The table's selection and
 * the model's marks follow each other: each selection change passes the selected rows to
 * syncMarks, and the model's selectedItem signal selects or deselects a row. Every button first
 * checks the marks, then acts on the selected rows through the model and tells the operator about
 * failures. Opening a folder runs xdg-open as a child QProcess so its exit status can be reported,
 * and the destructor stops any that are still running.
 */
#include "creportmanagewidget.h"

#include "ReportInterface.h"
#include "cmodifyreportdialog.h"
#include "qbvdialogparts.h"
#include "qbvtableview.h"
#include "reportenvironment.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// An information box over the window the operator works in, with the one
// button "确定".
void tell(const QString& title, const QString& text)
{
    qbvShowMessage(nullptr, QMessageBox::Information, title, text);
}

// The report table: a click on a tick box ticks or unticks that row alone
// (the tick then selects or deselects it), where a click elsewhere in a row
// chooses it as in any table. A press on a selected row would otherwise
// choose that row alone when the button comes up, after the tick.
class CReportTableView : public QbvTableView {
public:
    using QbvTableView::QbvTableView;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override
    {
        // Key events, and clicks outside the tick box, fall through to the base behaviour; only a
        // mouse event has a position to test.
        const auto* mouse = dynamic_cast<const QMouseEvent*>(event);
        if (mouse && index.isValid() && tickBox(index).contains(mouse->pos()))
            return QItemSelectionModel::NoUpdate;
        return QbvTableView::selectionCommand(index, event);
    }

private:
    // Where the item delegate takes a click as one on the tick box.
    QRect tickBox(const QModelIndex& index) const
    {
        // A column that cannot be ticked gives an empty rect, which contains no point, so a click
        // there always selects as usual.
        if (!(model()->flags(index) & Qt::ItemIsUserCheckable))
            return QRect();
        // The same style option the delegate starts from, with the indicator feature forced on, so
        // the style returns the indicator's place inside this cell.
        QStyleOptionViewItem option = viewOptions();
        option.rect = visualRect(index);
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
    }
};

} // namespace

CReportManageWidget::CReportManageWidget(QWidget* parent) : QWidget(parent)
{
    setupUi();
    // setModel creates the selection model, so the selectionChanged connection below must come
    // after it.
    m_tableView->setModel(&m_model);
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    // Starting widths of the five columns; column 0 stays at its width because its resize mode is
    // Fixed.
    const int widths[] = {30, 200, 150, 80, 80};
    for (int column = 0; column < 5; ++column)
        m_tableView->setColumnWidth(column, widths[column]);
    // Report names are longer than their column's first width.
    connect(&m_model, &QAbstractItemModel::modelReset, m_tableView, &QbvTableView::widenColumnsToContents);
    connect(&m_model, &QAbstractItemModel::rowsInserted, m_tableView, &QbvTableView::widenColumnsToContents);
    connect(&m_model, &QAbstractItemModel::dataChanged, m_tableView, &QbvTableView::widenColumnsToContents);
    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CReportManageWidget::slotSelectionChanged);
    // The row selection made here comes back through slotSelectionChanged, so marks and selection
    // stay equal.
    connect(&m_model, &CReportManagerModel::selectedItem, this, &CReportManageWidget::selectedItem);
    // Binds the on_<objectName>_clicked handlers to the buttons named in setupUi; a button whose
    // name changes loses its handler with no error.
    QMetaObject::connectSlotsByName(this);
}

CReportManageWidget::~CReportManageWidget()
{
    // A launcher still running keeps the program it started (xdg-open may
    // wait for it); going quietly, it tells nothing on the way out.
    for (QProcess* launcher : findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly)) {
        launcher->disconnect(this);
        launcher->kill();
        // Blocks until the killed launcher has exited, so no QProcess is destroyed with its child
        // still running.
        launcher->waitForFinished();
    }
    // The view goes first: it must not read the model while both go.
    delete m_tableView;
    m_tableView = nullptr;
}

void CReportManageWidget::setupUi()
{
    setObjectName(QStringLiteral("CReportManageWidget"));
    resize(866, 554);
    auto* horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    m_tableView = new CReportTableView(this);
    m_tableView->setObjectName(QStringLiteral("reportTableView"));
    horizontalLayout->addWidget(m_tableView);

    auto* verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // These object names must match the on_..._clicked handlers for connectSlotsByName to find
    // them.
    const std::pair<const char*, QString> buttons[] = {
        {"toolButtonView", tr("查看")},   {"toolButtonOpen", tr("打开所在文件夹")},
        {"toolButtonModify", tr("修改")}, {"toolButtonDelete", tr("删除")},
        {"toolButtonExport", tr("导出")},
    };
    for (const auto& spec : buttons) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(spec.first));
        button->setText(spec.second);
        button->setFixedSize(124, 32);
        verticalLayout->addWidget(button);
    }
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontalLayout->addLayout(verticalLayout);
}

QModelIndexList CReportManageWidget::selectedRows() const
{
    // Because rows are selected whole, this gives one column-0 index for each selected row.
    return m_tableView->selectionModel()->selectedRows(0);
}

bool CReportManageWidget::anyReportChecked()
{
    // An empty list refuses without asking the operator; a list with no mark asks them to choose.
    if (m_model.isEmpty())
        return false;
    if (m_model.markedCount() > 0)
        return true;
    qbvAskToFillIn(m_tableView, tr("请选择报表."));
    return false;
}

bool CReportManageWidget::oneReportChecked()
{
    if (!anyReportChecked())
        return false;
    // Two or more selected rows are refused with a prompt; with marks but no selected row the
    // result is false without a prompt.
    if (selectedRows().size() >= 2) {
        qbvAskToFillIn(m_tableView, tr("请选择一个报告."));
        return false;
    }
    return !selectedRows().isEmpty();
}

void CReportManageWidget::on_toolButtonView_clicked()
{
    if (!oneReportChecked())
        return;
    // oneReportChecked has made sure that exactly one row is selected, so first() exists.
    const REPORT_LIST_ITEM* report = m_model.item(selectedRows().first().row());
    ReportInterface* reports = reportFindPlugin<ReportInterface>(Q_FUNC_INFO);
    // The report shown takes the place of one never saved.
    if (report && reports && reports->settleUnsavedReport())
        reports->showReport(report->absolutePath);
}

QUrl CReportManageWidget::reportFolderUrl(int row) const
{
    const REPORT_LIST_ITEM* report = m_model.item(row);
    if (!report)
        return QUrl();
    return QUrl::fromLocalFile(QFileInfo(report->absolutePath).absolutePath() + QLatin1Char('/'));
}

void CReportManageWidget::on_toolButtonOpen_clicked()
{
    if (!oneReportChecked())
        return;
    openFolder(reportFolderUrl(selectedRows().first().row()));
}

void CReportManageWidget::openFolder(const QUrl& folder)
{
    // The desktop's launcher is run here rather than through
    // QDesktopServices, which starts it detached: only its exit status
    // tells that no program opened the folder.
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // Without xdg-open, QDesktopServices can only tell whether it started something, not whether
    // the folder opened.
    if (launcher.isEmpty()) {
        if (!QDesktopServices::openUrl(folder))
            tellFolderNotOpened(folder, tr("桌面上没有可以打开文件夹的程序。"));
        return;
    }
    auto* process = new QProcess(this);
    // The launcher's output goes to this program's own channels, and its input is the null device,
    // so it never waits for input.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::errorOccurred, this, [this, process, folder](QProcess::ProcessError error) {
        // Only FailedToStart comes without a later finished signal; other errors are reported by
        // the finished handler, so the process is deleted in one place only.
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        tellFolderNotOpened(folder, tr("无法启动 xdg-open。"));
    });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, process, folder](int code, QProcess::ExitStatus status) {
                process->deleteLater();
                // xdg-open says 3 when it found no program for folders.
                if (status == QProcess::NormalExit && code == 3)
                    tellFolderNotOpened(folder, tr("桌面上没有可以打开文件夹的程序。"));
                else if (status != QProcess::NormalExit || code != 0)
                    tellFolderNotOpened(folder, tr("xdg-open 未能打开它（退出码 %1）。").arg(code));
            });
    process->start(launcher, {folder.toLocalFile()});
}

void CReportManageWidget::tellFolderNotOpened(const QUrl& folder, const QString& reason)
{
    // The path is shown with the platform's separators.
    tell(tr("提示"), tr("无法打开文件夹：\n%1\n%2").arg(QDir::toNativeSeparators(folder.toLocalFile()), reason));
}

void CReportManageWidget::on_toolButtonModify_clicked()
{
    if (!oneReportChecked())
        return;
    const int row = selectedRows().first().row();
    const REPORT_LIST_ITEM* report = m_model.item(row);
    if (!report)
        return;
    CModifyReportDialog dialog(report->name, report->remark, this);
    // True when the rename succeeded; otherwise false after the operator has been told the model's
    // reason.
    dialog.setApply([this, row](const QString& name, const QString& remark) {
        const QString reason = m_model.renameReport(row, name, remark);
        if (reason.isEmpty())
            return true;
        tell(tr("修改报表"), tr("修改失败：%1").arg(reason));
        return false;
    });
    dialog.exec();
}

void CReportManageWidget::on_toolButtonDelete_clicked()
{
    if (!anyReportChecked())
        return;
    if (!qbvAskQuestion(this, tr("确定删除所选中的报表？")))
        return;
    // Acts on the selected rows, which syncMarks keeps equal to the marks; each failure is one
    // line of the message.
    const QStringList failed = m_model.deleteReports(selectedRows());
    if (!failed.isEmpty())
        tell(tr("删除"), tr("删除未能全部完成：\n") + failed.join(QLatin1Char('\n')));
}

void CReportManageWidget::on_toolButtonExport_clicked()
{
    if (!anyReportChecked())
        return;
    // Where the operator exported last, while it exists; at first home.
    const QString start = QFileInfo(m_exportFolder).isDir() ? m_exportFolder : QDir::homePath();
    const QString folder =
        QFileDialog::getExistingDirectory(this, tr("选择保存目录"), start, QFileDialog::ShowDirsOnly);
    // An empty folder means the dialog was cancelled, so nothing is exported.
    if (!folder.isEmpty())
        exportTo(folder);
}

void CReportManageWidget::exportTo(const QString& folder)
{
    // Kept even when the export fails, so the next dialog opens in this folder again.
    m_exportFolder = folder;
    const QStringList failed = m_model.exportReports(folder, selectedRows());
    if (failed.isEmpty())
        tell(tr("导出"), tr("完成导出。"));
    else
        tell(tr("导出"), tr("以下报表未能导出：\n") + failed.join(QLatin1Char('\n')));
}

void CReportManageWidget::addReport(QString reportName, int projectType)
{
    // projectType becomes the report's source: 0 for live analysis, 1 for scheduled analysis.
    m_model.addReport(reportName, projectType);
}

void CReportManageWidget::slotSelectionChanged(QItemSelection, QItemSelection)
{
    // The model's marks are set to the rows now selected, whatever changed.
    m_model.syncMarks(selectedRows());
}

void CReportManageWidget::selectedItem(int index, bool status)
{
    // The Rows flag widens the change to the whole row, to match row selection.
    m_tableView->selectionModel()->select(m_model.index(index, 0), (status ? QItemSelectionModel::Select
                                                                            : QItemSelectionModel::Deselect) |
                                                                       QItemSelectionModel::Rows);
}
