/*
 * Keeps the reference-value items by group name and stores them in an INI file, one settings array
 * per group, written and read by position within the group. The registry owns every item
 * registered and deletes them on destruction. Loading, importing and checking all go through
 * readFile: with apply false it only reads each entry's values and touches no item. The registry
 * also takes part in the settings archive, where it registers with order 1.
 */
#include "creferencevalue.h"

#include "CoreInterfaces.h"
#include "LoggingCategories.h"
#include "pluginlookup.h"
#include "qbvsettingsfile.h"
#include "registryfile.h"

#include <QDebug>
#include <QSettings>

namespace {

// Group numbers index this table, from group 0 globalTraffic to group 3 totalPkt.
const char* const kGroupNames[] = {"globalTraffic", "ipTraffic", "tcpPkt", "totalPkt"};

} // namespace

CReferenceValue::CReferenceValue(QObject* parent) : QObject(parent), m_fileName(QStringLiteral("referenceValue.ini"))
{
    if (auto* settings = pluginlookup::find<SystemSettingInterface>(Q_FUNC_INFO, __LINE__))
        settings->registerImportExportSetting(this, 1);
}

CReferenceValue::~CReferenceValue()
{
    for (const QList<REFERENCE_VALUE_ITEM*>& group : qAsConst(m_items))
        qDeleteAll(group);
}

QString CReferenceValue::groupName(int group)
{
    // For example, group 4 or -1 gives an empty name.
    if (group < 0 || group >= int(sizeof(kGroupNames) / sizeof(kGroupNames[0])))
        return QString();
    return QString::fromLatin1(kGroupNames[group]);
}

void CReferenceValue::registerRefValue(REFERENCE_VALUE_ITEM* item)
{
    if (!item)
        return;
    // An item with an unknown group number is filed under the empty group name instead of being
    // dropped.
    m_items[groupName(item->group)].append(item);
    qCDebug(realtimeLog) << Q_FUNC_INFO << __LINE__
                         << QStringLiteral("注册参考值成功：") + item->id + QStringLiteral(", ") + item->name;
}

REFERENCE_VALUE_ITEM* CReferenceValue::findItem(QString id)
{
    // The search is linear over all groups. With a repeated id, the first match wins, in key order
    // and then registration order; a miss is logged and returns null.
    for (const QList<REFERENCE_VALUE_ITEM*>& group : qAsConst(m_items)) {
        for (REFERENCE_VALUE_ITEM* item : group) {
            if (item && item->id == id)
                return item;
        }
    }
    qCDebug(realtimeLog) << Q_FUNC_INFO << __LINE__ << QStringLiteral("参考值：") + id + QStringLiteral("不存在");
    return nullptr;
}

QMap<QString, QList<REFERENCE_VALUE_ITEM*>>* CReferenceValue::items()
{
    return &m_items;
}

QString CReferenceValue::settingsPath() const
{
    auto* core = pluginlookup::find<CoreGuiInterface>(Q_FUNC_INFO, __LINE__);
    // The name is passed as a Latin-1 C string. Without the core plug-in the path is empty, so
    // load and save do nothing.
    return core ? core->settingsPath(m_fileName.toLatin1().constData()) : QString();
}

void CReferenceValue::load()
{
    const QString path = settingsPath();
    if (!path.isEmpty())
        loadFile(path);
}

bool CReferenceValue::save()
{
    const QString path = settingsPath();
    // False both when no path is known and when writing fails.
    return !path.isEmpty() && saveFile(path);
}

void CReferenceValue::restoreDefaults()
{
    for (const QList<REFERENCE_VALUE_ITEM*>& group : qAsConst(m_items)) {
        for (REFERENCE_VALUE_ITEM* item : group) {
            if (item)
                item->restoreDefault();
        }
    }
}

int CReferenceValue::order()
{
    // Matches the order passed at registration in the constructor.
    return 1;
}

QString CReferenceValue::displayName()
{
    return tr("参考值");
}

void CReferenceValue::exportSetting(QString folder)
{
    // The write result is not passed on here; a failure shows only as the warning that saveFile
    // logs.
    saveFile(folder + QLatin1Char('/') + m_fileName);
}

bool CReferenceValue::importSetting(QString folder)
{
    const bool imported = importRegistryFile(folder + QLatin1Char('/') + m_fileName,
                                             [this](QbvSettingsFile& file, bool apply) { readFile(file, apply); });
    // After a successful import, the plug-in is asked to reload its reference-value page so that
    // it shows the imported values.
    if (imported) {
        if (auto* plugin = pluginlookup::find<RealTimeAnalysisInterface>(Q_FUNC_INFO, __LINE__))
            plugin->reloadReferenceValueWidget();
    }
    return imported;
}

SettingsCheck CReferenceValue::checkSetting(QString folder)
{
    return checkRegistryFile(folder + QLatin1Char('/') + m_fileName,
                             [this](QbvSettingsFile& file, bool apply) { readFile(file, apply); });
}

bool CReferenceValue::saveFile(QString path)
{
    QbvSettingsWriter writer(path, "UTF-8");
    QSettings& settings = writer.settings();
    // QMap iterates in sorted key order, so the arrays are written as globalTraffic, ipTraffic,
    // tcpPkt and totalPkt. Entry i of each array is the group's i-th item, and a null item leaves
    // its index with no keys.
    for (auto group = m_items.cbegin(); group != m_items.cend(); ++group) {
        settings.beginWriteArray(group.key());
        const QList<REFERENCE_VALUE_ITEM*>& items = group.value();
        for (int i = 0; i < items.size(); ++i) {
            settings.setArrayIndex(i);
            if (items.at(i))
                items.at(i)->save(&settings);
        }
        settings.endArray();
    }
    // Flushed before the status check, so that a failed write is seen and reported here.
    settings.sync();
    if (QbvSettingsFile::written(settings))
        return true;
    qCWarning(realtimeLog) << Q_FUNC_INFO << __LINE__ << "cannot write" << path;
    return false;
}

void CReferenceValue::loadFile(QString path)
{
    QbvSettingsFile file(path, "UTF-8");
    readFile(file, true);
    file.report();
}

// One settings array per group; entry i belongs to the group's i-th item.
// Entries past the items are not read.
void CReferenceValue::readFile(QbvSettingsFile& file, bool apply)
{
    QSettings& settings = file.settings();
    for (auto group = m_items.cbegin(); group != m_items.cend(); ++group) {
        const QList<REFERENCE_VALUE_ITEM*>& items = group.value();
        const QList<int> entries = file.entries(group.key());
        settings.beginReadArray(group.key());
        for (int entry : entries) {
            if (entry >= items.size())
                break;
            settings.setArrayIndex(entry);
            // The values the item takes, checked where the problems are kept.
            int compareType = 0;
            double value = 0;
            file.read(QStringLiteral("compareType"), &compareType);
            file.read(QStringLiteral("value"), &value);
            // With apply false only the reads above happen, so checking a file never changes an
            // item; null items are skipped.
            if (apply && items.at(entry))
                items.at(entry)->load(&settings);
        }
        settings.endArray();
    }
}
