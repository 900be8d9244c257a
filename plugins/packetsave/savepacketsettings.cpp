#include "savepacketsettings.h"

#include "CoreInterfaces.h"
#include "LoggingCategories.h"
#include "PacketInterfaces.h"
#include "SavePacketInterface.h"
#include "qbvpluginmanager.h"

#include <QDebug>
#include <QSettings>

namespace {

const char kGroup[] = "SavePacket";

// Every reader and writer opens the group as an array without a size and
// never picks an index, so the keys stand directly in the group.
class SavePacketGroup {
public:
    explicit SavePacketGroup(const QString& iniPath) : settings(iniPath, QSettings::IniFormat)
    {
        settings.beginWriteArray(QLatin1String(kGroup));
    }
    ~SavePacketGroup()
    {
        if (m_open)
            settings.endArray();
    }
    // Ends the group and writes the file; false when it could not be written.
    bool close()
    {
        settings.endArray();
        m_open = false;
        settings.sync();
        return settings.status() == QSettings::NoError;
    }

    QSettings settings;

private:
    bool m_open = true;
};

template <class T>
T* findPlugin(const char* iid)
{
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
    settings = SavePacketSettings();
    settings.packetSavePath = defaultPacketSavePath();
    if (iniPath.isEmpty())
        return;
    SavePacketGroup group(iniPath);
    const QSettings& ini = group.settings;
    settings.packetSavePath = ini.value(QStringLiteral("packetSavePath"), settings.packetSavePath).toString();
    settings.packetSize = static_cast<int>(ini.value(QStringLiteral("packetSize"), 50u).toUInt());
    settings.packetReel = static_cast<int>(ini.value(QStringLiteral("packetReel"), 2u).toUInt());
    settings.Prefix = ini.value(QStringLiteral("Prefix"), QString()).toString();
    settings.AutoSave = ini.value(QStringLiteral("AutoSave"), false).toBool();
}

SavePacketSettings loadSavePacketSettings()
{
    SavePacketSettings settings;
    readSavePacketSettings(settings, savePacketIniPath());
    return settings;
}

void readSavePacketFilterSettings(SavePacketFilterSettings& filter, const QString& iniPath)
{
    filter = SavePacketFilterSettings();
    if (iniPath.isEmpty())
        return;
    SavePacketGroup group(iniPath);
    filter.SetFilter = group.settings.value(QStringLiteral("SetFilter"), false).toBool();
    filter.FilterSummary = group.settings.value(QStringLiteral("FilterSummary"), QString()).toString();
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
    if (filter) {
        ini.setValue(QStringLiteral("SetFilter"), filter->SetFilter);
        ini.setValue(QStringLiteral("FilterSummary"), filter->FilterSummary);
    }
    if (group.close())
        return true;
    qCWarning(packetSaveLog) << Q_FUNC_INFO << __LINE__ << "cannot write" << iniPath;
    return false;
}

QString storedPacketSavePath(const QString& iniPath)
{
    if (iniPath.isEmpty())
        return QString();
    SavePacketGroup group(iniPath);
    return group.settings.value(QStringLiteral("packetSavePath")).toString();
}
