#include "creportmanagermodel.h"

#include "LoggingCategories.h"
#include "qbvfileaction.h"
#include "qbvsettingsfile.h"
#include "reportenvironment.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

const char kListFile[] = "reportList.ini";
const char kListArray[] = "ReportList";
const char kPathKey[] = "reportFullPath";
const char kSourceKey[] = "source";
const char kRemarkKey[] = "remark";
// Reports a list keeps at most, and the bytes of its file: years of
// planned runs stay below both.
constexpr int kMostReports = 10000;
constexpr qint64 kMostListBytes = qint64(4) << 20;

enum Column { CheckColumn = 0, NameColumn, TimeColumn, SourceColumn, RemarkColumn, ColumnCount };

QString folderOf(const REPORT_LIST_ITEM* item)
{
    return QFileInfo(item->absolutePath).absolutePath();
}

QString chartFolderOf(const QString& folder, const QString& base)
{
    return folder + QLatin1Char('/') + base + QStringLiteral(" img");
}

// The system's rename, which never copies behind a failure: empty when
// renamed, else why not (and its error number in error).
QString renameEntry(const QString& from, const QString& to, int* error = nullptr)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return QString();
    const int cause = errno;
    if (error)
        *error = cause;
    return qt_error_string(cause);
}

// Puts back what a failed step had renamed.
void undoRename(const QString& renamed, const QString& original)
{
    const QString reason = renameEntry(renamed, original);
    if (!reason.isEmpty())
        qCWarning(reportsLog) << "cannot rename" << renamed << "back to" << original << ":" << reason;
}

// Points the report's own text at its renamed chart folder; written beside
// and renamed into place, so that a full volume leaves the page as it was.
// Empty when done, else why not.
QString rewriteChartLinks(const QString& path, const QString& oldBase, const QString& newBase)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return file.errorString();
    QTextStream in(&file);
    in.setCodec("UTF-8");
    const QString from = oldBase + QStringLiteral(" img");
    const QString to = newBase + QStringLiteral(" img");
    QString text;
    bool linked = false;
    while (!in.atEnd()) {
        QString line = in.readLine();
        linked = line.contains(from) || linked;
        text += line.replace(from, to) + QLatin1Char('\n');
    }
    file.close();
    if (!linked)
        return QString();
    return qbvSaveWhole(path, text.toUtf8());
}

// Renames the page and its chart folder and points the page at the
// renamed folder; a step that fails undoes the ones before it. Empty when
// done, else why not.
QString renameReportFiles(const QString& oldPath, const QString& newPath, const QString& oldBase,
                          const QString& newBase)
{
    QString reason = renameEntry(oldPath, newPath);
    if (!reason.isEmpty())
        return reason;
    const QString folder = QFileInfo(newPath).absolutePath();
    const QString oldCharts = chartFolderOf(folder, oldBase);
    const QString newCharts = chartFolderOf(folder, newBase);
    const bool charts = QFileInfo(oldCharts).isDir();
    if (charts)
        reason = renameEntry(oldCharts, newCharts);
    if (reason.isEmpty()) {
        reason = rewriteChartLinks(newPath, oldBase, newBase);
        if (!reason.isEmpty() && charts)
            undoRename(newCharts, oldCharts);
    }
    if (!reason.isEmpty())
        undoRename(newPath, oldPath);
    return reason;
}

// Moves staged (a file or a folder tree) onto target, replacing files of
// the same name; onto another volume (a folder mounted or linked there)
// by copying. What did not exist before is added to created. Empty when
// done, else why not.
QString moveInto(const QString& staged, const QString& target, QStringList* created)
{
    const QFileInfo source(staged);
    if (!source.exists())
        return QString();
    const QFileInfo existing(target);
    if (!existing.exists() && !existing.isSymLink()) {
        int error = 0;
        const QString reason = renameEntry(staged, target, &error);
        if (reason.isEmpty() || error != EXDEV) {
            if (reason.isEmpty())
                created->append(target);
            return reason;
        }
        created->append(target);
        QbvFileAction files;
        const bool copied =
            source.isDir() ? files.copyDirectoryFiles(staged, target, false) : files.copyFile(staged, target);
        return copied ? QString() : files.errorString();
    }
    if (!source.isDir()) {
        // An earlier export's image of the same name gives way, as the
        // report's own charts are what its page shows.
        QFile old(target);
        if (!old.remove())
            return old.errorString();
        // What it replaces is gone either way: should a later step fail,
        // the new copy stays rather than a gap.
        QStringList replaced;
        return moveInto(staged, target, &replaced);
    }
    for (const QString& name : QDir(staged).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString reason = moveInto(staged + QLatin1Char('/') + name, target + QLatin1Char('/') + name, created);
        if (!reason.isEmpty())
            return reason;
    }
    return QString();
}

// Removes what an export that failed had put into the target folder.
void removeCreated(const QStringList& created)
{
    QbvFileAction files;
    for (auto path = created.crbegin(); path != created.crend(); ++path) {
        const QFileInfo entry(*path);
        // A copy that failed has removed itself.
        if (!entry.exists() && !entry.isSymLink())
            continue;
        if (entry.isDir() && !entry.isSymLink() ? !files.removeDirWithContent(*path) : !QFile::remove(*path))
            qCWarning(reportsLog) << "cannot remove" << *path << "of a failed export";
    }
}

} // namespace

CReportManagerModel::CReportManagerModel(QObject* parent) : QbvAbstractTableModel(parent)
{
    m_headerList << tr("") << tr("报表名称") << tr("保存时间") << tr("来源") << tr("备注");
    // The row goes once the current data request has returned.
    connect(this, &CReportManagerModel::deleteItem, this, &CReportManagerModel::toDeleteItem, Qt::QueuedConnection);
    loadList();
}

CReportManagerModel::~CReportManagerModel()
{
    clearItems();
}

void CReportManagerModel::clearItems()
{
    qDeleteAll(m_items);
    m_items.clear();
    m_marked.clear();
}

int CReportManagerModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_items.size();
}

const REPORT_LIST_ITEM* CReportManagerModel::item(int row) const
{
    return row >= 0 && row < m_items.size() ? m_items.at(row) : nullptr;
}

bool CReportManagerModel::isMarked(int row) const
{
    const REPORT_LIST_ITEM* found = item(row);
    return found && m_marked.contains(found);
}

QVariant CReportManagerModel::data(const QModelIndex& index, int role) const
{
    const REPORT_LIST_ITEM* row = item(index.row());
    if (!row || index.column() < 0 || index.column() >= ColumnCount)
        return QVariant();
    const bool carriesData = (index.column() == CheckColumn && role == Qt::CheckStateRole) ||
                             (index.column() != CheckColumn && role == Qt::DisplayRole);
    if (!carriesData)
        return QVariant();
    if (!QFileInfo::exists(row->absolutePath)) {
        emit const_cast<CReportManagerModel*>(this)->deleteItem(index.row());
        return QVariant();
    }
    switch (index.column()) {
    case CheckColumn:
        return m_marked.contains(row) ? Qt::Checked : Qt::Unchecked;
    case NameColumn:
        return row->fileName;
    case TimeColumn:
        return row->lastModified.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    case SourceColumn:
        switch (row->source) {
        case 0:
            return tr("实时分析");
        case 1:
            return tr("定时分析");
        default:
            return QString();
        }
    case RemarkColumn:
        return row->remark;
    default:
        return QVariant();
    }
}

bool CReportManagerModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const REPORT_LIST_ITEM* row = item(index.row());
    if (!row || index.column() != CheckColumn || role != Qt::CheckStateRole)
        return true;
    const bool marked = value.toInt() == Qt::Checked;
    if (marked)
        m_marked.insert(row);
    else
        m_marked.remove(row);
    emit dataChanged(index, index);
    emit selectedItem(index.row(), marked);
    return true;
}

Qt::ItemFlags CReportManagerModel::flags(const QModelIndex& index) const
{
    if (index.column() == CheckColumn)
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

REPORT_LIST_ITEM* CReportManagerModel::itemFromFile(const QString& path, int source, const QString& remark)
{
    const QFileInfo info(path);
    auto* item = new REPORT_LIST_ITEM;
    item->name = info.baseName();
    item->fileName = info.fileName();
    item->absolutePath = info.absoluteFilePath();
    item->lastModified = info.lastModified();
    item->source = source;
    item->remark = remark;
    return item;
}

void CReportManagerModel::loadList()
{
    const QString path = reportSettingsPath(kListFile);
    if (path.isEmpty())
        return;
    beginResetModel();
    clearItems();
    QbvSettingsFile file(path, "UTF-8", kMostListBytes);
    QSettings& settings = file.settings();
    const QList<int> entries = file.entries(QLatin1String(kListArray), kMostReports, QbvSettingsFile::Keep::Last);
    settings.beginReadArray(QLatin1String(kListArray));
    for (int entry : entries) {
        settings.setArrayIndex(entry);
        QString report;
        int source = 0;
        QString remark;
        file.read(QLatin1String(kPathKey), &report);
        file.read(QLatin1String(kSourceKey), &source);
        file.read(QLatin1String(kRemarkKey), &remark);
        if (report.isEmpty() || !QFileInfo(report).isFile())
            continue;
        m_items.append(itemFromFile(report, source, remark));
    }
    settings.endArray();
    file.report();
    m_empty = m_items.isEmpty();
    endResetModel();
}

void CReportManagerModel::writeList(QSettings& settings, int first) const
{
    settings.clear();
    settings.beginWriteArray(QLatin1String(kListArray));
    for (int i = first; i < m_items.size(); ++i) {
        settings.setArrayIndex(i - first);
        settings.setValue(QLatin1String(kPathKey), m_items.at(i)->absolutePath);
        settings.setValue(QLatin1String(kSourceKey), m_items.at(i)->source);
        settings.setValue(QLatin1String(kRemarkKey), m_items.at(i)->remark);
    }
    settings.endArray();
}

// The list keeps what its file holds whole when read: past either bound
// the oldest reports leave it (their files stay where they are).
void CReportManagerModel::keepWithinBounds()
{
    int leaving = qMax(0, m_items.size() - kMostReports);
    // The settings class writes a character as six bytes at most, and the
    // keys of an entry with their numbers in far less than 64: below the
    // bound so counted, the file need not be made to be measured.
    qint64 most = 0;
    for (int i = leaving; i < m_items.size(); ++i)
        most += 64 + 6 * (m_items.at(i)->absolutePath.size() + m_items.at(i)->remark.size());
    if (most > kMostListBytes) {
        for (;;) {
            const qint64 bytes = QbvSettingsFile::renderedBytes(
                nullptr, [this, leaving](QSettings& settings) { writeList(settings, leaving); });
            if (bytes <= kMostListBytes)
                break;
            // Enough of the oldest for the excess at the average entry, and
            // one more.
            const int kept = m_items.size() - leaving;
            leaving += int(qMin<qint64>(kept, (bytes - kMostListBytes) * kept / bytes + 1));
        }
    }
    if (leaving > 0)
        qCInfo(reportsLog) << "the report list keeps its newest reports;" << leaving << "of the oldest left it";
    for (; leaving > 0; --leaving)
        removeItem(0);
    m_empty = m_items.isEmpty();
}

void CReportManagerModel::saveList()
{
    const QString path = reportSettingsPath(kListFile);
    if (path.isEmpty())
        return;
    keepWithinBounds();
    QbvSettingsWriter writer(path, nullptr);
    QSettings& settings = writer.settings();
    writeList(settings, 0);
    settings.sync();
    if (!QbvSettingsFile::written(settings))
        qCWarning(reportsLog) << Q_FUNC_INFO << __LINE__ << "cannot write" << path;
}

void CReportManagerModel::addReport(const QString& path, int source)
{
    if (!QFileInfo(path).isFile())
        return;
    beginInsertRows(QModelIndex(), m_items.size(), m_items.size());
    m_items.append(itemFromFile(path, source, QString()));
    endInsertRows();
    m_empty = false;
    // Closing the program must not lose a report built while it ran.
    saveList();
}

bool CReportManagerModel::isValidReportName(const QString& name)
{
    if (!isPlainFileName(name) || name.trimmed().isEmpty())
        return false;
    // A dot would end the base name that ties the report to its chart
    // folder; the others would break the links to that folder.
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || QStringLiteral(".#?%\"<>").contains(c))
            return false;
    }
    return true;
}

bool CReportManagerModel::isNameListed(const QString& name, const REPORT_LIST_ITEM* except) const
{
    return std::any_of(m_items.cbegin(), m_items.cend(),
                       [&](const REPORT_LIST_ITEM* item) { return item != except && item->name == name; });
}

QString CReportManagerModel::renameReport(int row, const QString& newName, const QString& remark)
{
    const QString nameRule = tr("名称不能为空，不能含有 / \\ . # ? % \" < > 等字符，也不能与已有报表相同。");
    if (row < 0 || row >= m_items.size() || !isValidReportName(newName))
        return nameRule;
    REPORT_LIST_ITEM* report = m_items.at(row);
    const QString oldPath = report->absolutePath;
    const QString folder = folderOf(report);
    const QString newPath = folder + QLatin1Char('/') + newName + report->fileName.mid(report->name.size());

    if (newPath != oldPath) {
        // Never onto another report or its charts, nor onto the name of a
        // listed report in another folder: exported together, one would
        // stand in for the other.
        if (QFileInfo::exists(newPath) || QFileInfo::exists(chartFolderOf(folder, newName)) ||
            isNameListed(newName, report))
            return nameRule;
        const QString reason = renameReportFiles(oldPath, newPath, report->name, newName);
        if (!reason.isEmpty())
            return tr("%1 未能改名：%2").arg(report->fileName, reason);
        const QFileInfo info(newPath);
        report->absolutePath = info.absoluteFilePath();
        report->name = info.baseName();
        report->fileName = info.fileName();
    }
    report->remark = remark;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    saveList();
    return QString();
}

QStringList CReportManagerModel::deleteReports(QModelIndexList rows)
{
    QList<int> numbers;
    for (const QModelIndex& index : qAsConst(rows)) {
        if (item(index.row()) && !numbers.contains(index.row()))
            numbers.append(index.row());
    }
    std::sort(numbers.begin(), numbers.end());
    QStringList failed;
    QbvFileAction files;
    for (int i = numbers.size() - 1; i >= 0; --i) {
        const int row = numbers.at(i);
        REPORT_LIST_ITEM* report = m_items.at(row);
        // The page goes first: while it cannot, the report stays whole and
        // listed.
        QFile page(report->absolutePath);
        if (!page.remove() && page.exists()) {
            failed.prepend(tr("%1：%2").arg(report->fileName, page.errorString()));
            continue;
        }
        const QString charts = chartFolderOf(folderOf(report), report->name);
        if (QFileInfo(charts).isDir() && !files.removeDirWithContent(charts))
            failed.prepend(tr("%1：已删除，但其图表文件夹 %2 未能删除：%3")
                               .arg(report->fileName, QDir::toNativeSeparators(charts), files.errorString()));
        removeItem(row);
    }
    m_empty = m_items.isEmpty();
    saveList();
    return failed;
}

QStringList CReportManagerModel::exportReports(const QString& folder, QModelIndexList rows)
{
    QStringList failed;
    for (const QModelIndex& index : qAsConst(rows)) {
        const REPORT_LIST_ITEM* report = item(index.row());
        if (!report)
            continue;
        const QString reason = exportReport(report, QDir(folder).absolutePath());
        if (!reason.isEmpty())
            failed.append(tr("%1：%2").arg(report->fileName, reason));
    }
    return failed;
}

QString CReportManagerModel::exportReport(const REPORT_LIST_ITEM* report, const QString& folder)
{
    const QString target = folder + QLatin1Char('/') + report->fileName;
    // A report already there keeps its own file and charts.
    if (QFileInfo::exists(target))
        return tr("目标目录中已有同名文件");
    // Everything is copied into a hidden folder beside its place first and
    // moved into place only once all of it has arrived. The page goes in
    // last: it is what makes the report exported, so a failure on the way
    // leaves nothing that would stand in the way of the next try.
    QTemporaryDir stage(folder + QStringLiteral("/.torva-export-XXXXXX"));
    if (!stage.isValid())
        return tr("无法写入目标目录：%1").arg(stage.errorString());
    const QString charts = chartFolderOf(folderOf(report), report->name);
    const QString images = folderOf(report) + QStringLiteral("/images");
    const QString stagedFile = stage.filePath(report->fileName);
    const QString stagedCharts = chartFolderOf(stage.path(), report->name);
    const QString stagedImages = stage.filePath(QStringLiteral("images"));
    QbvFileAction files;
    if (!files.copyFile(report->absolutePath, stagedFile) ||
        (QFileInfo(charts).isDir() && !files.copyDirectoryFiles(charts, stagedCharts, false)) ||
        (QFileInfo(images).isDir() && !files.copyDirectoryFiles(images, stagedImages, false)))
        return tr("复制失败：%1").arg(files.errorString());
    QStringList created;
    QString reason = moveInto(stagedCharts, chartFolderOf(folder, report->name), &created);
    if (reason.isEmpty())
        reason = moveInto(stagedImages, folder + QStringLiteral("/images"), &created);
    if (reason.isEmpty())
        reason = moveInto(stagedFile, target, &created);
    if (reason.isEmpty())
        return QString();
    removeCreated(created);
    return tr("未能放入目标目录：%1").arg(reason);
}

void CReportManagerModel::syncMarks(QModelIndexList selectedRows)
{
    m_marked.clear();
    for (const QModelIndex& index : qAsConst(selectedRows)) {
        if (const REPORT_LIST_ITEM* report = item(index.row()))
            m_marked.insert(report);
    }
    if (!m_items.isEmpty())
        emit dataChanged(index(0, CheckColumn), index(m_items.size() - 1, CheckColumn));
}

void CReportManagerModel::toDeleteItem(int index)
{
    // Several reads of one row ask more than once; only a row whose file is
    // really gone goes.
    const REPORT_LIST_ITEM* report = item(index);
    if (!report || QFileInfo::exists(report->absolutePath))
        return;
    removeItem(index);
    m_empty = m_items.isEmpty();
    saveList();
}

void CReportManagerModel::removeItem(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    m_marked.remove(m_items.at(row));
    delete m_items.takeAt(row);
    endRemoveRows();
}
