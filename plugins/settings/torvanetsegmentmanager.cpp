/*
 * Keeps the list of named IPv4 net segments, each item owning its QbvIPV4NetSegment, and mirrors
 * every item into the base manager's registry through AddIPv4Group and removeNetSegment.
 * appendItem, replaceItem and removeItem refuse empty, built-in or taken names and own the item
 * they are given either way. load and importSetting read netSegment.ini through readItems and then
 * replaceItems; save and exportSetting write through writeItems once boundProblemOf finds no limit
 * exceeded. One instance is made on demand and registers itself as an exportable owner at order 2.
 */
#include "torvanetsegmentmanager.h"

#include "LoggingCategories.h"
#include "qbvpluginmanager.h"
#include "qbvsettingsfile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSettings>

#include <algorithm>

namespace {

const char kFileName[] = "netSegment.ini";
const char kArray[] = "NetSegment";
const char kCodec[] = "UTF-8";

// Set by instance() and cleared by the destructor, so a later call makes a fresh manager.
TORVANetSegmentManager* g_manager = nullptr;

} // namespace

// The item owns its segment and frees it in its destructor.
CNetSegmentSettingItem::CNetSegmentSettingItem(const QString& itemName, const QString& itemPosition)
    : name(itemName), position(itemPosition), segment(new QbvIPV4NetSegment(itemName, itemPosition))
{
}

CNetSegmentSettingItem::~CNetSegmentSettingItem()
{
    delete segment;
}

TORVANetSegmentManager::TORVANetSegmentManager(QObject* parent) : QbvNetSegmentManager(parent)
{
    if (auto* settings = qbvFindPluginInterface<SystemSettingInterface>())
        settings->registerImportExportSetting(this, 2);
}

TORVANetSegmentManager* TORVANetSegmentManager::instance()
{
    // Made on the first call and parented to the application object, which deletes it at exit.
    if (!g_manager)
        g_manager = new TORVANetSegmentManager(QCoreApplication::instance());
    return g_manager;
}

TORVANetSegmentManager::~TORVANetSegmentManager()
{
    // Each segment is unregistered before its item, and with it the segment, is freed.
    removeAll();
    if (g_manager == this)
        g_manager = nullptr;
}

const QList<CNetSegmentSettingItem*>& TORVANetSegmentManager::items() const
{
    return m_items;
}

bool TORVANetSegmentManager::isNameAvailable(const QString& oldName, const QString& newName) const
{
    // Keeping the same name is always allowed, even a built-in one. Renaming "A" to "B" fails when
    // any item is already called "B".
    if (newName == oldName)
        return true;
    if (isBuiltInGroupName(newName))
        return false;
    for (const CNetSegmentSettingItem* item : m_items) {
        if (item->name == newName)
            return false;
    }
    return true;
}

bool TORVANetSegmentManager::appendItem(CNetSegmentSettingItem* item)
{
    // Every refused item is deleted here, so the caller never touches it after the call.
    if (!item)
        return false;
    // The registry would delete a segment displaced under the same name
    // while its item still points at it.
    if (item->name.isEmpty() || !isNameAvailable(QString(), item->name) || !AddIPv4Group(item->segment)) {
        qCDebug(settingsLog) << Q_FUNC_INFO << __LINE__ << "segment name refused:" << item->name;
        delete item;
        return false;
    }
    m_items.append(item);
    return true;
}

bool TORVANetSegmentManager::replaceItem(int index, CNetSegmentSettingItem* item)
{
    // On any refusal the new item is deleted and the list stays as it was.
    if (!item)
        return false;
    if (index < 0 || index >= m_items.size() || item->name.isEmpty() ||
        !isNameAvailable(m_items.at(index)->name, item->name)) {
        delete item;
        return false;
    }
    CNetSegmentSettingItem* old = m_items.at(index);
    // Unregistered under the lock before it is freed: readers on other
    // threads never meet the old segment afterwards.
    removeNetSegment(old->name);
    // If the new segment is not taken, the old one is registered again and stays in place.
    if (!AddIPv4Group(item->segment)) {
        AddIPv4Group(old->segment);
        delete item;
        return false;
    }
    m_items[index] = item;
    delete old;
    return true;
}

void TORVANetSegmentManager::removeItem(int index)
{
    // An index out of range is ignored.
    if (index < 0 || index >= m_items.size())
        return;
    CNetSegmentSettingItem* item = m_items.takeAt(index);
    removeNetSegment(item->name);
    delete item;
}

void TORVANetSegmentManager::removeAll()
{
    // Removes from the end, so no index shifts while the list empties.
    while (!m_items.isEmpty())
        removeItem(m_items.size() - 1);
}

// Items come back unregistered and owned by the caller. Entries are the file's array indexes, at
// most kMostSegments; messages count from one, so a second "A" at index 1 is reported as the 2nd
// segment.
QList<CNetSegmentSettingItem*> TORVANetSegmentManager::readItems(QbvSettingsFile& file)
{
    QList<CNetSegmentSettingItem*> read;
    QSet<QString> names;
    QSettings& settings = file.settings();
    const QList<int> entries = file.entries(QLatin1String(kArray), kMostSegments);
    settings.beginReadArray(QLatin1String(kArray));
    for (int entry : entries) {
        settings.setArrayIndex(entry);
        QString name;
        QString position;
        file.read(QStringLiteral("name"), &name);
        file.read(QStringLiteral("position"), &position);
        if (name.isEmpty() || isBuiltInGroupName(name) || names.contains(name)) {
            file.addProblem(tr("第 %1 个网段没有名称或名称已被占用：“%2”，未读取").arg(entry + 1).arg(name));
            continue;
        }
        names.insert(name);
        auto* item = new CNetSegmentSettingItem(name, position);
        // Reads its rules from the array entry selected above.
        item->segment->load(file);
        read.append(item);
    }
    settings.endArray();
    return read;
}

void TORVANetSegmentManager::replaceItems(const QList<CNetSegmentSettingItem*>& items)
{
    // Views are cleared before the list is emptied, then told of each item before it is appended.
    emit clearData();
    removeAll();
    for (CNetSegmentSettingItem* item : items) {
        emit addDataItem(item);
        // Appended only if no handler of addDataItem has already added it.
        if (!m_items.contains(item))
            appendItem(item);
    }
}

bool TORVANetSegmentManager::load(const QString& path)
{
    QbvSettingsFile file(path, kCodec);
    const QList<CNetSegmentSettingItem*> read = readItems(file);
    // The file's problems are reported whether or not anything is kept.
    file.report();
    // Nothing could be read from what lies there: the configured segments
    // stay, and are written in its place at the next save.
    if (file.isUnreadable()) {
        qDeleteAll(read);
        return false;
    }
    replaceItems(read);
    return true;
}

void TORVANetSegmentManager::writeItems(QSettings& settings, const QList<const CNetSegmentSettingItem*>& items)
{
    // Cleared first, so keys of a longer earlier list do not survive; entries are written densely
    // from index 0.
    settings.clear();
    settings.beginWriteArray(QLatin1String(kArray), items.size());
    for (int i = 0; i < items.size(); ++i) {
        const CNetSegmentSettingItem* item = items.at(i);
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("name"), item->name);
        settings.setValue(QStringLiteral("position"), item->position);
        item->segment->save(&settings);
    }
    settings.endArray();
}

bool TORVANetSegmentManager::save(const QString& path)
{
    const QList<const CNetSegmentSettingItem*> items(m_items.cbegin(), m_items.cend());
    // A file past a bound would lose its tail at the next start.
    const QString problem = boundProblemOf(items);
    if (!problem.isEmpty()) {
        qCWarning(settingsLog) << Q_FUNC_INFO << "not written:" << path << problem;
        return false;
    }
    QbvSettingsWriter writer(path, kCodec);
    QSettings& settings = writer.settings();
    writeItems(settings, items);
    settings.sync();
    // A sync alone does not prove the file was written; the writer's result decides.
    if (!QbvSettingsFile::written(settings)) {
        qCWarning(settingsLog) << Q_FUNC_INFO << "cannot write" << path;
        return false;
    }
    return true;
}

// A trial of one edit: the item takes the place of the one named oldName, or is appended when
// oldName is empty or unknown, and the limits are checked on that list.
QString TORVANetSegmentManager::boundProblem(const QString& oldName, const CNetSegmentSettingItem* item) const
{
    QList<const CNetSegmentSettingItem*> items(m_items.cbegin(), m_items.cend());
    auto replaced = std::find_if(items.begin(), items.end(),
                                 [&oldName](const CNetSegmentSettingItem* each) { return each->name == oldName; });
    if (oldName.isEmpty() || replaced == items.end())
        items.append(item);
    else
        *replaced = item;
    return boundProblemOf(items);
}

// The first limit broken wins: segment count, then each segment's rule count, then the size of a
// trial file written through writeItems.
QString TORVANetSegmentManager::boundProblemOf(const QList<const CNetSegmentSettingItem*>& items)
{
    if (items.size() > kMostSegments)
        return tr("网段过多：最多 %1 个网段.").arg(kMostSegments);
    // Counted before the file is made: a paste of many rules is told at once.
    for (const CNetSegmentSettingItem* item : items) {
        const int rules = item->segment->GetIPv4Count();
        if (rules > QbvIPV4NetSegment::kMostRules)
            return tr("网段规则过多：每个网段最多 %1 条规则，“%2”有 %3 条.")
                .arg(QString::number(QbvIPV4NetSegment::kMostRules), item->name, QString::number(rules));
    }
    return QbvSettingsFile::boundRefusal(
        kCodec, [&items](QSettings& settings) { writeItems(settings, items); },
        tr("网段规则过多：网段配置文件最多 %1 KB，保存后将达 %2 KB，请减少网段规则."));
}

int TORVANetSegmentManager::order()
{
    return 2;
}

QString TORVANetSegmentManager::displayName()
{
    return tr("网段配置");
}

void TORVANetSegmentManager::exportSetting(QString folder)
{
    // The outcome of the save is not passed on.
    save(QDir(folder).filePath(QLatin1String(kFileName)));
}

// A folder without the file imports nothing and succeeds; any problem in it refuses the whole
// file, stricter than load.
bool TORVANetSegmentManager::importSetting(QString folder)
{
    QbvSettingsFile file(QDir(folder).filePath(QLatin1String(kFileName)), kCodec);
    if (!file.exists())
        return true;
    const QList<CNetSegmentSettingItem*> read = readItems(file);
    if (!file.problems().isEmpty()) {
        qDeleteAll(read);
        return false;
    }
    replaceItems(read);
    return true;
}

SettingsCheck TORVANetSegmentManager::checkSetting(QString folder)
{
    SettingsCheck check;
    QbvSettingsFile file(QDir(folder).filePath(QLatin1String(kFileName)), kCodec);
    if (!file.exists())
        return check;
    check.files << QLatin1String(kFileName);
    // Items are read only to find refusals and freed at once; the configured segments are
    // untouched.
    qDeleteAll(readItems(file));
    check.refusals = file.refusals();
    return check;
}
