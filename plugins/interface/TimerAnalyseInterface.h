// Interface of the scheduling plug-in: the report page hands it the saved
// report of a planned run for delivery.
#pragma once

#include "QbvPluginInterface.h"

#include <QString>
#include <QtPlugin>

class TimerAnalyseInterface : public QbvPluginInterface {
public:
    // Packs the saved report and delivers it by mail and/or FTP.
    virtual void sendReport(QString reportPath) = 0;

protected:
    ~TimerAnalyseInterface() = default;
};

#define TimerAnalyseInterface_iid "com.brimvale.qbv.TimerAnalyseInterface"
Q_DECLARE_INTERFACE(TimerAnalyseInterface, TimerAnalyseInterface_iid)
