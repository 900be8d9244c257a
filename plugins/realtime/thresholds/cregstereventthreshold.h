// thresholds/: event thresholds and reference values, with their settings pages.
//
// The registry of event-threshold items of every analysis of both analysis
// plug-ins: two groups, "FaultDiagonis" and "SecurityAnalysis", kept in
// "eventThreshold.ini" by position (the registration order is the file
// format) and carried in the settings archive.
#pragma once

#include "AnalysisDataEntry.h"
#include "RealTimeInterfaces.h"
#include "SettingInterfaces.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSettings>
#include <QString>

class CRegsterEventThreshold : public QObject, public EventThresholdInterface, public ImportExportSettingInterface {
    Q_OBJECT
public:
    static const char kFileName[];
    static const char kFaultGroup[];
    static const char kSecurityGroup[];

    // Joins the settings archive when the settings plug-in is loaded.
    explicit CRegsterEventThreshold(QObject* parent = nullptr);
    // Deletes every registered item, whichever plug-in made it.
    ~CRegsterEventThreshold() override;

    void registerEventThreshold(EVENT_THRESHOLD_ITEM* item) override;
    QMap<QString, CEventThresholdList*>* items() override;
    // The per-user "eventThreshold.ini"; nothing without the core plug-in.
    void load() override;
    bool save() override;
    void restoreDefaults() override;

    // Stored entries go to the items by position; items past the stored
    // entries keep their values.
    virtual void loadFile(QString path);
    // False when the file could not be written.
    virtual bool saveFile(QString path);

    int order() override;
    QString displayName() override;
    void exportSetting(QString folder) override;
    // Always true; a folder without the file changes nothing.
    bool importSetting(QString folder) override;

private:
    static QString settingsFile();
    // Every group that has items, in key order, on a settings object in
    // the file's text codec.
    template <class Visit>
    void visitGroups(QSettings& settings, Visit visit);

    QMap<QString, CEventThresholdList*> m_groups;
};
