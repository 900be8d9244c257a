// The registry of reference values: what share of a total each traffic
// measure should stay below (or reach). Items are grouped by the analysis
// view that shows them and bound to "referenceValue.ini" by position and id.
#pragma once

#include "RealTimeInterfaces.h"
#include "SettingInterfaces.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class CReferenceValue : public QObject, public ReferenceValueInterface, public ImportExportSettingInterface {
    Q_OBJECT
public:
    // Registers with the settings plug-in's archive when it is loaded.
    explicit CReferenceValue(QObject* parent = nullptr);
    ~CReferenceValue() override;

    void registerRefValue(REFERENCE_VALUE_ITEM* item) override;
    REFERENCE_VALUE_ITEM* findItem(QString id) override;
    QMap<QString, QList<REFERENCE_VALUE_ITEM*>>* items() override;
    void load() override;
    bool save() override;
    void restoreDefaults() override;

    int order() override;
    QString displayName() override;
    void exportSetting(QString folder) override;
    bool importSetting(QString folder) override;

    virtual void loadFile(QString path);
    // False when the file could not be written.
    virtual bool saveFile(QString path);

    // The array name of a group number; empty for an unknown number.
    static QString groupName(int group);

private:
    QString settingsPath() const;
    bool bindFile(const QString& path, bool writing);

    QString m_fileName;
    QMap<QString, QList<REFERENCE_VALUE_ITEM*>> m_items;
};
