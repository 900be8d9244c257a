/*
 * Runs the export dialog. The settings owners, sorted by order(), fill a checkable table model.
 * Accepting asks for a folder, lets the model export the ticked owners into it, and shows the
 * outcome. The folder chosen last is read from the ioSetting file at construction and written back
 * through done(), so the next dialog starts there.
 */
#include "cexportsettingdialog.h"

#include "SettingInterfaces.h"
#include "qbvtableview.h"
#include "qbvdialogparts.h"
#include "settingsdialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("exportSettingDialog", source);
}

} // namespace

CExportSettingDialog::CExportSettingDialog(QList<ImportExportSettingInterface*> owners,
                                           const QString& ioSettingFile, QWidget* parent)
    : QbvLessWindowDialog(parent), m_owners(std::move(owners)), m_ioSettingFile(ioSettingFile)
{
    // stable_sort keeps owners with equal order() in the order they were passed in.
    std::stable_sort(m_owners.begin(), m_owners.end(),
                     [](ImportExportSettingInterface* a, ImportExportSettingInterface* b) {
                         return a->order() < b->order();
                     });
    setupUi();
    applyRoundedMask(this, 8);
    m_model.setOwners(m_owners);
    m_tableView->setModel(&m_model);
    m_tableView->setColumnWidth(0, 30);
    m_tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->verticalHeader()->hide();
    m_lastFolder = CSettingsArchive::lastFolder(m_ioSettingFile);
}

void CExportSettingDialog::setupUi()
{
    setObjectName(QStringLiteral("exportSettingDialog"));
    resize(336, 187);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 10);
    QLabel* title = addDialogTitleRow(this, layout);
    title->setText(text("导出配置"));
    setWindowTitle(text("导出配置"));
    m_tableView = new QbvTableView(this);
    m_tableView->setObjectName(QStringLiteral("settingTableView"));
    layout->addWidget(m_tableView);
    addDialogButtonRow(this, layout)->setFocus();
}

CSettingTableModel* CExportSettingDialog::model()
{
    return &m_model;
}

QString CExportSettingDialog::lastFolder() const
{
    return m_lastFolder;
}

QString CExportSettingDialog::chooseFolder(const QString& startFolder)
{
    return QFileDialog::getExistingDirectory(this, text("选择保存目录"), startFolder, QFileDialog::ShowDirsOnly);
}

void CExportSettingDialog::accept()
{
    if (m_model.checkedOwners().isEmpty()) {
        qbvAskToFillIn(m_tableView, text("请至少选择一项要导出的配置."));
        return;
    }
    // The picker opens at the parent of the remembered folder, because QFileInfo::path() drops the
    // last part: "/home/u/out" starts in "/home/u". With nothing remembered it opens in the home
    // folder.
    const QString start = m_lastFolder.isEmpty() ? QDir::homePath() : QFileInfo(m_lastFolder).path();
    QString chosen = chooseFolder(start);
    // An empty choice is a cancel: the dialog stays open and the remembered folder is unchanged.
    if (chosen.isEmpty())
        return;
    // The path is normalised to forward slashes with no trailing slash, so appending '/' below
    // gives exactly one separator.
    chosen = QDir::cleanPath(QDir::fromNativeSeparators(chosen));
    // The folder is remembered whether or not the export that follows succeeds.
    m_lastFolder = chosen;
    const SettingsArchiveResult result = m_model.exportSettings(chosen + QLatin1Char('/'));
    showSettingsInformation(this, result.message);
    // Only a successful export closes the dialog, so after a failure the operator can pick another
    // folder.
    if (result.ok)
        QbvLessWindowDialog::accept();
}

void CExportSettingDialog::done(int result)
{
    // The folder is written before the base done() runs, so it is already stored when the dialog
    // reports that it has finished.
    CSettingsArchive::setLastFolder(m_ioSettingFile, m_lastFolder);
    QbvLessWindowDialog::done(result);
}
