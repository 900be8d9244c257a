/*
 * Keeps the event-threshold items in two named groups and stores them in an INI file, one settings
 * array per group, with entry i holding the group's i-th item. The registry owns every item it
 * accepts and the lists that hold them. loadFile, importSetting and checkSetting all read through
 * readFile, which with apply false only reads and checks the values. saveFile and exportSetting
 * write the same layout. The registry joins the settings archive with order 3.
 */
#include "cregstereventthreshold.h"

#include "CoreInterfaces.h"
#include "LoggingCategories.h"
#include "qbvpluginmanager.h"
#include "qbvsettingsfile.h"
#include "registryfile.h"

#include <QDebug>
#include <QDir>
#include <QSettings>

#include <algorithm>

const char CRegsterEventThreshold::kFileName[] = "eventThreshold.ini";
const char CRegsterEventThreshold::kFaultGroup[] = "FaultDiagonis";
const char CRegsterEventThreshold::kSecurityGroup[] = "SecurityAnalysis";

namespace {

// Used both at registration and by order(), so the two always agree.
constexpr int kImportExportOrder = 3;

} // namespace

CRegsterEventThreshold::CRegsterEventThreshold(QObject* parent) : QObject(parent)
{
    if (SystemSettingInterface* settings = qbvFindPluginInterface<SystemSettingInterface>())
        settings->registerImportExportSetting(this, kImportExportOrder);
}

CRegsterEventThreshold::~CRegsterEventThreshold()
{
    for (CEventThresholdList* list : qAsConst(m_groups)) {
        qDeleteAll(*list);
        delete list;
    }
}

void CRegsterEventThreshold::registerEventThreshold(EVENT_THRESHOLD_ITEM* item)
{
    if (!item)
        return;
    QString group;
    // Group 0 goes to the fault-diagnosis array and group 1 to security analysis. An item of any
    // other group is not stored, so the registry does not own it.
    if (item->group == 0)
        group = QString::fromLatin1(kFaultGroup);
    else if (item->group == 1)
        group = QString::fromLatin1(kSecurityGroup);
    else
        return;
    // This is a reference into the map: a group's first item inserts a null pointer, which is then
    // replaced by a new list.
    CEventThresholdList*& list = m_groups[group];
    if (!list)
        list = new CEventThresholdList;
    // Null items are refused above, so no list holds a null entry; readFile loads list entries
    // without a null check.
    list->append(item);
}

QMap<QString, CEventThresholdList*>* CRegsterEventThreshold::items()
{
    return &m_groups;
}

QString CRegsterEventThreshold::settingsFile()
{
    if (CoreGuiInterface* core = qbvFindPluginInterface<CoreGuiInterface>())
        return core->settingsPath(kFileName);
    return QString();
}

void CRegsterEventThreshold::load()
{
    const QString path = settingsFile();
    if (!path.isEmpty())
        loadFile(path);
}

bool CRegsterEventThreshold::save()
{
    const QString path = settingsFile();
    return !path.isEmpty() && saveFile(path);
}

void CRegsterEventThreshold::restoreDefaults()
{
    // Only the current value goes back to its default; the severity keeps any edit.
    for (CEventThresholdList* list : qAsConst(m_groups)) {
        for (EVENT_THRESHOLD_ITEM* item : qAsConst(*list))
            item->currentValue = item->defaultValue;
    }
}

template <class Visit>
void CRegsterEventThreshold::visitGroups(Visit visit)
{
    // Key order puts FaultDiagonis before SecurityAnalysis in the file; null lists are skipped.
    for (auto group = m_groups.cbegin(); group != m_groups.cend(); ++group) {
        if (group.value())
            visit(group.key(), *group.value());
    }
}

void CRegsterEventThreshold::loadFile(QString path)
{
    QbvSettingsFile file(path, "UTF-8");
    readFile(file, true);
    file.report();
}

// Entries past the stored ones would read as zeros: those items
// (registered since the file was written) keep their own values, as do the
// items whose entries the file lacks.
void CRegsterEventThreshold::readFile(QbvSettingsFile& file, bool apply)
{
    QSettings& settings = file.settings();
    visitGroups([&file, &settings, apply](const QString& group, CEventThresholdList& list) {
        const QList<int> entries = file.entries(group);
        settings.beginReadArray(group);
        for (int entry : entries) {
            if (entry >= list.size())
                break;
            settings.setArrayIndex(entry);
            // The values the item takes, checked where the problems are kept.
            for (const char* key : {"severity", "currentValue", "analysisValue"}) {
                int value = 0;
                file.read(QLatin1String(key), &value);
            }
            // With apply false only the reads above happen, and the item keeps its values.
            if (apply)
                list.at(entry)->load(&settings);
        }
        settings.endArray();
    });
}

bool CRegsterEventThreshold::saveFile(QString path)
{
    QbvSettingsWriter writer(path, "UTF-8");
    QSettings& settings = writer.settings();
    visitGroups([&settings](const QString& group, CEventThresholdList& list) {
        settings.beginWriteArray(group);
        // Every item of the list is written, so the next read finds an entry for each one.
        for (int i = 0; i < list.size(); ++i) {
            settings.setArrayIndex(i);
            if (EVENT_THRESHOLD_ITEM* item = list.at(i))
                item->save(&settings);
        }
        settings.endArray();
    });
    settings.sync();
    // False when the settings could not be written; the warning names the path.
    if (QbvSettingsFile::written(settings))
        return true;
    qCWarning(realtimeLog) << Q_FUNC_INFO << __LINE__ << "cannot write" << path;
    return false;
}

int CRegsterEventThreshold::order()
{
    return kImportExportOrder;
}

QString CRegsterEventThreshold::displayName()
{
    return tr("事件阈值");
}

void CRegsterEventThreshold::exportSetting(QString folder)
{
    // cleanPath collapses doubled separators, so a folder that ends in "/" still gives a single
    // "/" before the file name.
    saveFile(QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(kFileName)));
}

bool CRegsterEventThreshold::importSetting(QString folder)
{
    // The callback is readFile itself, so an import reads the same keys as a check and changes
    // items only when called with apply true.
    return importRegistryFile(QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(kFileName)),
                              [this](QbvSettingsFile& file, bool apply) { readFile(file, apply); });
}

SettingsCheck CRegsterEventThreshold::checkSetting(QString folder)
{
    return checkRegistryFile(QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(kFileName)),
                             [this](QbvSettingsFile& file, bool apply) { readFile(file, apply); });
}
