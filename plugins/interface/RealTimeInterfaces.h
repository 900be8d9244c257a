// Interfaces of the real-time analysis plug-in: its plug-in interface and
// the faces it hands out through it (analysis control, analysis pages,
// statistics, reference values and event thresholds).
#pragma once

#include "AnalysisDataEntry.h"
#include "CoreInterfaces.h"
#include "PageInterfaces.h"
#include "QbvPluginInterface.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <QtPlugin>

#include <functional>

class QAction;
class QObject;
class QTreeWidgetItem;

// What an analysis starts with. A schedule plan begins with these members
// and is handed over as this record.
struct AnalysisStartParam {
    qint64 bandWidth = 0; // Mbps
    QStringList adapters; // adapter identifiers as the adapter list gives them
    // Left empty by every caller; the analysis does not read them.
    QString text1;
    QString text2;
};

class AnalysisControlInterface {
public:
    // Mode 0: from the start page, 1: by a schedule plan. Refuses without
    // adapters, without a bandwidth or when saving with a filter is on and
    // no capture filter is set, telling why (the start page's own start in
    // a box that puts the focus on what is missing, a plan's in a notice
    // that takes no keyboard), and, with a log line only, while a start is
    // under way. 1 when the start is under way, 0 when it was refused. The
    // start finishes later on this thread: `finished(true)` once capture
    // runs and the analysis pages show its run, `finished(false)` when the
    // capture could not start (the core tells why, and nothing changed) or
    // was stopped meanwhile.
    virtual int startAnalysis(const AnalysisStartParam* param, int mode,
                              const std::function<void(bool started)>& finished = {}) = 0;
    // Stops capture, then packet saving.
    virtual void stopAnalysis() = 0;
    // Once the operator agreed to end the analysis, the close action of the
    // analysis pages calls only this member; a null receiver gives it back
    // to the pages' own closing, as every start does.
    virtual void connectStopAction(QObject* receiver, const char* member) = 0;
    // From an analysis' start (while it is under way too) until it is
    // stopped: the analysis pages hold a run whose report "结束分析" would
    // still build, also once its capture ended with its last adapter.
    virtual bool runDue() = 0;
    // A start is under way (the start page's, "重新分析"'s or a plan's) and
    // its outcome is not known yet: a further start is refused meanwhile.
    virtual bool isStarting() = 0;
    // The receiver's member is called, on this thread, as a start comes
    // under way and as it is over; isStarting() then answers which. Once
    // however often asked.
    virtual void connectStartingChanged(QObject* receiver, const char* member) = 0;

protected:
    ~AnalysisControlInterface() = default;
};

// Adds a model's tab action to one of the tabbed analysis pages. The action
// carries "modelName" and may carry "badgeValue"; the page becomes its
// parent.
class AnalysisIntrtface {
public:
    virtual void addTopAnalysisAction(QAction* action, int index) = 0;
    virtual void addDiagnosisAction(QAction* action, int index) = 0;
    virtual void addSecurityAnalysisAction(QAction* action, int index) = 0;

protected:
    ~AnalysisIntrtface() = default;
};

// A named 64-bit counter. Keys holding "PPS" or "BPS" are per-second
// counters: value() is the total of the last completed second.
class StatisticsObjectInterface {
public:
    virtual void connectValueChanged(QObject* receiver, const char* member) = 0;
    virtual void addValue(qint64 delta) = 0;
    virtual void setValue(qint64 value) = 0;
    virtual void setValueUnlocked(qint64 value) = 0;
    virtual qint64 value() = 0;
    virtual qint64 valueUnlocked() = 0;
    // The caption.
    virtual QString name() = 0;
    // The key.
    virtual QString text() = 0;
    virtual void setText(const QString& key) = 0;
    // With setValueUnlocked/valueUnlocked: read, compare and write as one step.
    virtual void lockForWrite() = 0;
    virtual void lockForRead() = 0;
    virtual void unlock() = 0;

protected:
    ~StatisticsObjectInterface() = default;
};

class StatisticsGroupInterface {
public:
    // The counter under the key, created with the caption when missing.
    virtual StatisticsObjectInterface* statisticsObject(const char* name, const QString& text) = 0;
    virtual void addValue(const char* name, qint64 delta) = 0;
    virtual void setValue(const char* name, qint64 value) = 0;
    // Null when missing; never creates.
    virtual StatisticsObjectInterface* findObject(const char* name) = 0;
    // 0 when missing.
    virtual qint64 value(const char* name) = 0;
    // all: every counter to 0; else the per-second roll.
    virtual void reset(bool all) = 0;

protected:
    ~StatisticsGroupInterface() = default;
};

class StatisticsGroupsInterface {
public:
    virtual StatisticsGroupInterface* globalTrafficGroup() = 0;
    // No such groups exist in this system: null.
    virtual StatisticsGroupInterface* extraGroup1() = 0;
    virtual StatisticsGroupInterface* extraGroup2() = 0;
    virtual void reset(bool all) = 0;

protected:
    ~StatisticsGroupsInterface() = default;
};

// The registry of event-threshold items, "eventThreshold.ini".
class EventThresholdInterface {
public:
    // Group 0 or 1: appended to its group, owned by the registry from then
    // on. Any other group: not kept (the caller keeps the item).
    virtual void registerEventThreshold(EVENT_THRESHOLD_ITEM* item) = 0;
    // The registry's own map, group name to items, for the editor.
    virtual QMap<QString, CEventThresholdList*>* items() = 0;
    virtual void load() = 0;
    // False when the file could not be written.
    virtual bool save() = 0;
    // Every threshold back to its default; nothing is saved.
    virtual void restoreDefaults() = 0;

protected:
    ~EventThresholdInterface() = default;
};

// The registry of reference-value items, "referenceValue.ini".
class ReferenceValueInterface {
public:
    // Owned by the registry from then on.
    virtual void registerRefValue(REFERENCE_VALUE_ITEM* item) = 0;
    // The first item with this id, or null.
    virtual REFERENCE_VALUE_ITEM* findItem(QString id) = 0;
    // The registry's own map, group name to items, for the editor.
    virtual QMap<QString, QList<REFERENCE_VALUE_ITEM*>>* items() = 0;
    virtual void load() = 0;
    // False when the file could not be written.
    virtual bool save() = 0;
    // Nothing is saved.
    virtual void restoreDefaults() = 0;

protected:
    ~ReferenceValueInterface() = default;
};

// Each accessor gives the face of an object the plug-in keeps; null while
// that object does not exist (the statistics before initialise).
class RealTimeAnalysisInterface : public QbvPluginInterface {
public:
    // The analysis tool bar.
    virtual ToolBarInterface* toolBarInterface() = 0;
    // The analysis work area.
    virtual WorkspaceInterface* workspaceInterface() = 0;
    virtual AnalysisIntrtface* analysisInterface() = 0;
    virtual ReferenceValueInterface* referenceValueInterface() = 0;
    virtual EventThresholdInterface* eventThresholdInterface() = 0;
    virtual StatisticsGroupsInterface* statisticsGroupsInterface() = 0;
    // The start page's adapter rows, owned by that page: column 0 the
    // display name, column 8 the adapter identifier.
    virtual QList<QTreeWidgetItem*> adapterList() = 0;
    // A page other than the start page shows the adapters of adapterList
    // by name (true) or no longer does (false), in pairs: while any page
    // shows them, they follow the adapters that come and go; only the
    // start page's own list counts (opens a capture on each adapter).
    virtual void setAdapterListShown(bool shown) { (void)shown; }
    virtual AnalysisControlInterface* analysisControlInterface() = 0;
    // Refills an open reference value page from the reference values.
    virtual void reloadReferenceValueWidget() = 0;
    // The gateway address of the start page's adapter list, as that list gives it.
    virtual quint32 gatewayAddress() = 0;
    // Whole Mbps of the fastest adapter of the start page's list, as that
    // list gives it; 0 without the list.
    virtual quint64 fastestAdapterMbps() { return 0; }

protected:
    ~RealTimeAnalysisInterface() = default;
};

#define RealTimeAnalysisInterface_iid "com.brimvale.qbv.RealTimeAnalysisInterface"
Q_DECLARE_INTERFACE(RealTimeAnalysisInterface, RealTimeAnalysisInterface_iid)
