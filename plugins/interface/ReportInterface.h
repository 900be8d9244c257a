// Interface of the reporting plug-in: other plug-ins offer it their model
// classes, ask for reports and have the report settings saved.
#pragma once

#include "QbvPluginInterface.h"

#include <QString>
#include <QtPlugin>

class QObject;

class ReportInterface : public QbvPluginInterface {
public:
    // A model class that report pages may create by name; kept once.
    virtual void addModelName(const QString& className) = 0;
    // Shows a stored report file.
    virtual void showReport(const QString& path) = 0;
    // Builds a report of the current analysis and shows it; kind 0 for an
    // analysis started from the start page, 1 for a planned one.
    virtual void createAndShowReport(int kind) = 0;
    // Writes the report settings page's values; false when the file could
    // not be written.
    virtual bool saveReportConfig() = 0;
    // Builds a report of kind 1 without changing the visible page.
    virtual void createReportSilently() = 0;
    // A report on show that was never saved, which the step about to be
    // taken would drop: the operator saves it, drops it, or stays with it.
    // False when it stays and the step must not go on; true at once when
    // there is none.
    virtual bool settleUnsavedReport() = 0;
    // Calls member (no arguments) of receiver, once however often asked,
    // each time the build of a report has ended: saved or not, a planned
    // run's handed over for delivery, or failed.
    virtual void connectBuildEnded(QObject* receiver, const char* member)
    {
        (void)receiver;
        (void)member;
    }

protected:
    ~ReportInterface() = default;
};

// Lower case after the last point, as the reporting plug-in answers it.
#define ReportInterface_iid "com.brimvale.qbv.reportinterface"
Q_DECLARE_INTERFACE(ReportInterface, ReportInterface_iid)
