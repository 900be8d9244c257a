// "savePacket.ini": the save folder, file size, number of files, name
// prefix and switches of packet saving, all in the group "SavePacket" of
// the per-user settings folder; and the guarded look-ups of the plug-ins
// that packet saving talks to.
#pragma once

#include "SettingInterfaces.h"

#include <QString>

class CoreGuiInterface;
class NetworkConfigInterface;
class SavePacketInterface;

struct SavePacketSettings {
    QString packetSavePath;
    QString Prefix;
    int packetReel = 2;
    int packetSize = 50;
    bool AutoSave = false;
};

// The keys only the save-path panel writes.
struct SavePacketFilterSettings {
    bool SetFilter = false;
    QString FilterSummary;
};

// Per-user files of packet saving; empty when the core plug-in is missing.
QString savePacketIniPath();
QString simpleFiltersPath();
// The folder "PacketFiles" in the per-user settings folder.
QString defaultPacketSavePath();

// Fills the record from the INI file; missing keys, and values that do
// not parse, take the defaults. A damaged file is kept aside.
void readSavePacketSettings(SavePacketSettings& settings, const QString& iniPath);
// The record of a folder's "savePacket.ini" as an import would take it,
// and whether the folder holds the file and it can be taken whole.
SettingsCheck readSavePacketFolder(const QString& folder, SavePacketSettings& settings);
// The record read from the per-user "savePacket.ini".
SavePacketSettings loadSavePacketSettings();
void readSavePacketFilterSettings(SavePacketFilterSettings& filter, const QString& iniPath);
// Writes the five keys of the record and, when given, the two filter keys,
// in the order of the file; other keys keep their values. False when the
// file could not be written.
bool writeSavePacketSettings(const QString& iniPath, const SavePacketSettings& settings,
                             const SavePacketFilterSettings* filter = nullptr);

// The first plug-in that answers for each interface; a missing one is
// logged and yields null.
CoreGuiInterface* findCoreGui();
NetworkConfigInterface* findNetworkConfig();
SavePacketInterface* findSavePacket();
