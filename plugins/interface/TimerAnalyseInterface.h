// Interface of the scheduling plug-in: the report page hands it the saved
// report of a planned run for delivery, and the settings' save at the
// program's end has it write its plans.
#pragma once

#include "QbvPluginInterface.h"

#include <QString>
#include <QtPlugin>

class TimerAnalyseInterface : public QbvPluginInterface {
public:
    // Packs the saved report and delivers it by mail and/or FTP.
    virtual void sendReport(QString reportPath) = 0;
    // Writes the plans (schedulePlan.ini), if they were read; false when
    // they could not be written.
    virtual bool savePlans() = 0;

protected:
    ~TimerAnalyseInterface() = default;
};

#define TimerAnalyseInterface_iid "com.brimvale.qbv.TimerAnalyseInterface"
Q_DECLARE_INTERFACE(TimerAnalyseInterface, TimerAnalyseInterface_iid)
