// Interface of the packet-saving plug-in: the save-path panel switches
// saving on and off, the analysis control ends a save run.
#pragma once

#include "QbvPluginInterface.h"

#include <QtPlugin>

class SavePacketInterface : public QbvPluginInterface {
public:
    // Switches saving and takes the current save settings for the next run
    // (kept while a run is going on).
    virtual void setSaveEnabled(bool on) = 0;
    // Writes out what is pending, ends the save thread and waits for it;
    // true once it has finished.
    virtual bool stopSave() = 0;

protected:
    ~SavePacketInterface() = default;
};

#define SavePacketInterface_iid "com.brimvale.qbv.SavePacketInterface"
Q_DECLARE_INTERFACE(SavePacketInterface, SavePacketInterface_iid)
