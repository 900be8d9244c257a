/*
 * Reads and writes the packet-save record kept in the group "SavePacket" of an INI file, and finds
 * the plug-ins that packet saving needs. Every reader goes through SavePacketReading, which opens
 * the group as a plain group and ends it when the reader goes out of scope. The writer goes
 * through SavePacketGroup, which opens the group as an array and syncs the file on close().
 * readRecord starts from the struct defaults and overrides only the keys the file yields. The path
 * helpers ask the core GUI plug-in for per-user paths and give an empty string when it is missing;
 * an empty path makes the readers return defaults and the writer return false.
 */
#include "savepacketsettings.h"

#include "CoreInterfaces.h"
#include "LoggingCategories.h"
#include "PacketInterfaces.h"
#include "SavePacketInterface.h"
#include "qbvpluginmanager.h"
#include "qbvsettingsfile.h"

#include <QDebug>
#include <QSettings>

namespace {

const char kGroup[] = "SavePacket";

// Every reader and writer opens the group as an array without a size and
// never picks an index, so the keys stand directly in the group.
class SavePacketGroup {
public:
    // `writer` is declared before `settings`, so it is built first and the reference binds to a
    // live object; swapping the two members would bind to an unbuilt writer.
    explicit SavePacketGroup(const QString& iniPath) : writer(iniPath, nullptr), settings(writer.settings())
    {
        settings.beginWriteArray(QLatin1String(kGroup));
    }
    ~SavePacketGroup()
    {
        // Balances beginWriteArray when close() was never reached, for example on an early return.
        if (m_open)
            settings.endArray();
    }
    // Ends the group and writes the file; false when it could not be written.
    bool close()
    {
        // The array is ended before sync so that the synced file holds the finished group; m_open
        // keeps the destructor from ending it a second time.
        settings.endArray();
        m_open = false;
        settings.sync();
        return QbvSettingsFile::written(settings);
    }

    QbvSettingsWriter writer;
    QSettings& settings;

private:
    bool m_open = true;
};

// Reading opens the group as a plain group: the array the writers open
// would write the file back at the end of a mere read.
class SavePacketReading {
public:
    explicit SavePacketReading(const QString& iniPath) : file(iniPath, nullptr)
    {
        // Written as an array without entries: a size it claims is checked.
        file.entries(QLatin1String(kGroup));
        file.settings().beginGroup(QLatin1String(kGroup));
    }
    ~SavePacketReading() { file.settings().endGroup(); }

    QbvSettingsFile file;
};

// Missing keys take the defaults; a value that does not parse too.
void readRecord(SavePacketSettings& settings, QbvSettingsFile& file)
{
    // The struct's own default path is empty, so the default folder is set before the file can
    // override it.
    settings = SavePacketSettings();
    settings.packetSavePath = defaultPacketSavePath();
    file.read(QStringLiteral("packetSavePath"), &settings.packetSavePath);
    // The read starts from the current default and is only copied back when it succeeds, so a
    // missing key keeps 50 for the size and 2 for the reel count.
    uint size = uint(settings.packetSize);
    if (file.read(QStringLiteral("packetSize"), &size))
        settings.packetSize = int(size);
    uint reel = uint(settings.packetReel);
    if (file.read(QStringLiteral("packetReel"), &reel))
        settings.packetReel = int(reel);
    file.read(QStringLiteral("Prefix"), &settings.Prefix);
    file.read(QStringLiteral("AutoSave"), &settings.AutoSave);
}

template <class T>
T* findPlugin(const char* iid)
{
    // `iid` only names the interface in the log line.
    T* found = qbvFindPluginInterface<T>();
    if (!found)
        qCDebug(packetSaveLog) << Q_FUNC_INFO << "no plug-in answers for" << iid;
    return found;
}

} // namespace

CoreGuiInterface* findCoreGui()
{
    return findPlugin<CoreGuiInterface>(CoreGuiInterface_iid);
}

NetworkConfigInterface* findNetworkConfig()
{
    CoreAnalyseInterface* core = findPlugin<CoreAnalyseInterface>(CoreAnalyseInterface_iid);
    // Null both when the core analyse plug-in is missing and when it has no network config.
    return core ? core->networkConfigInterface() : nullptr;
}

SavePacketInterface* findSavePacket()
{
    return findPlugin<SavePacketInterface>(SavePacketInterface_iid);
}

QString savePacketIniPath()
{
    CoreGuiInterface* core = findCoreGui();
    return core ? core->settingsPath("savePacket.ini") : QString();
}

QString simpleFiltersPath()
{
    CoreGuiInterface* core = findCoreGui();
    return core ? core->settingsPath("SimpleFilters.dat") : QString();
}

QString defaultPacketSavePath()
{
    CoreGuiInterface* core = findCoreGui();
    return core ? core->settingsPath("PacketFiles") : QString();
}

void readSavePacketSettings(SavePacketSettings& settings, const QString& iniPath)
{
    // An empty path, which means no core plug-in, yields the defaults without opening any file.
    if (iniPath.isEmpty()) {
        settings = SavePacketSettings();
        settings.packetSavePath = defaultPacketSavePath();
        return;
    }
    SavePacketReading reading(iniPath);
    readRecord(settings, reading.file);
    reading.file.report();
}

SettingsCheck readSavePacketFolder(const QString& folder, SavePacketSettings& settings)
{
    SettingsCheck check;
    SavePacketReading reading(folder + QStringLiteral("/savePacket.ini"));
    // Without the file, `check` lists no file and `settings` is left as the caller passed it.
    if (!reading.file.exists())
        return check;
    check.files << QStringLiteral("savePacket.ini");
    readRecord(settings, reading.file);
    // The refusals are those of this read only; nothing is reported here, unlike
    // readSavePacketSettings.
    check.refusals = reading.file.refusals();
    return check;
}

SavePacketSettings loadSavePacketSettings()
{
    SavePacketSettings settings;
    readSavePacketSettings(settings, savePacketIniPath());
    return settings;
}

void readSavePacketFilterSettings(SavePacketFilterSettings& filter, const QString& iniPath)
{
    // Reset before the path check, so an empty path also leaves the defaults.
    filter = SavePacketFilterSettings();
    if (iniPath.isEmpty())
        return;
    SavePacketReading reading(iniPath);
    reading.file.read(QStringLiteral("SetFilter"), &filter.SetFilter);
    reading.file.read(QStringLiteral("FilterSummary"), &filter.FilterSummary);
    reading.file.report();
}

bool writeSavePacketSettings(const QString& iniPath, const SavePacketSettings& settings,
                             const SavePacketFilterSettings* filter)
{
    if (iniPath.isEmpty())
        return false;
    SavePacketGroup group(iniPath);
    QSettings& ini = group.settings;
    ini.setValue(QStringLiteral("packetSavePath"), settings.packetSavePath);
    ini.setValue(QStringLiteral("packetSize"), static_cast<uint>(settings.packetSize));
    ini.setValue(QStringLiteral("packetReel"), static_cast<uint>(settings.packetReel));
    ini.setValue(QStringLiteral("Prefix"), settings.Prefix);
    ini.setValue(QStringLiteral("AutoSave"), settings.AutoSave);
    // Without `filter`, the two filter keys are not touched and keep whatever the file held.
    if (filter) {
        ini.setValue(QStringLiteral("SetFilter"), filter->SetFilter);
        ini.setValue(QStringLiteral("FilterSummary"), filter->FilterSummary);
    }
    if (group.close())
        return true;
    // Besides the return value, the failure is logged with the path.
    qCWarning(packetSaveLog) << Q_FUNC_INFO << __LINE__ << "cannot write" << iniPath;
    return false;
}
