// Records shared by the real-time analysis and fault-diagnosis plug-ins:
// event-threshold items (made by the analyses of both, kept and deleted by
// the real-time plug-in's registry) and reference-value items. The helpers
// are inline because the plug-ins never link against each other.
#pragma once

#include "LoggingCategories.h"
#include "qbvsettingsvalues.h"

#include <QCoreApplication>
#include <QDebug>
#include <QList>
#include <QSettings>
#include <QString>

#include <atomic>
#include <limits>

// One event kind: its identity, severity and threshold. Created with new by
// the analysis that raises the event; owned by the registry once registered.
struct EVENT_THRESHOLD_ITEM {
    explicit EVENT_THRESHOLD_ITEM(const QString& id) : eventId(id) {}
    EVENT_THRESHOLD_ITEM(const EVENT_THRESHOLD_ITEM&) = delete;
    EVENT_THRESHOLD_ITEM& operator=(const EVENT_THRESHOLD_ITEM&) = delete;
    virtual ~EVENT_THRESHOLD_ITEM() = default;

    // Fills every field but the id; each item class's constructor calls it.
    virtual void init() = 0;

    // A decimal number the event can reach becomes the threshold; anything
    // else (0 among it) leaves the item as it is.
    virtual void setValue(QString text)
    {
        bool ok = false;
        const int parsed = text.toInt(&ok);
        if (ok && takes(parsed))
            currentValue = parsed;
    }

    // Whether a threshold is one the event can reach: what the events
    // measure (a count, a time, a TTL) is 1 at the least.
    bool takes(int value) const { return value >= 1 && value <= highestValue; }

    // "-" without a threshold, else the comparison and the threshold.
    virtual QString valueText()
    {
        const int threshold = currentValue;
        if (threshold == 0)
            return QStringLiteral("-");
        return comparePrefix() + QString::number(threshold);
    }

    // At the settings object's current array position.
    virtual void save(QSettings* settings)
    {
        settings->setValue(QStringLiteral("eventId"), eventId);
        settings->setValue(QStringLiteral("severity"), int(severity));
        settings->setValue(QStringLiteral("currentValue"), int(currentValue));
    }

    // Entries are bound by position: the stored id is only logged. A
    // missing key gives 0; a stored value that is no number keeps the one
    // in force (the registry reports it).
    virtual void load(QSettings* settings)
    {
        qCDebug(interfaceLog) << Q_FUNC_INFO << __LINE__ << eventId
                              << settings->value(QStringLiteral("eventId")).toString();
        severity = settingsvalue::storedInt(*settings, QStringLiteral("severity"), 0, severity);
        // One the event cannot reach keeps the one in force, as one that is
        // no number does; 0 is no threshold.
        const int stored = settingsvalue::storedInt(*settings, QStringLiteral("currentValue"), 0, currentValue);
        if (stored == 0 || takes(stored))
            currentValue = stored;
    }

    // "安全", "性能", "故障"; empty for another value.
    QString categoryName() const { return tableText(categoryNames(), 3, category); }

    // "信息", "注意", "警报", "错误"; empty for another value.
    QString severityName() const { return tableText(severityNames(), 4, severity); }

    // The number of a severity text as severityName() gives it; 1 for any
    // other text.
    static int severityValue(const QString& text)
    {
        for (int value = 0; value < 4; ++value) {
            if (text == translate(severityNames()[value]))
                return value;
        }
        return 1;
    }

    QString comparePrefix() const
    {
        switch (compareFlag) {
        case 0:
            return QStringLiteral("<");
        case 1:
            return QStringLiteral(">=");
        default:
            return QString();
        }
    }

    QString eventId;
    QString name;
    int group = 0;    // 0 "FaultDiagonis", 1 "SecurityAnalysis"; other values are not kept
    int category = 0; // 0 security, 1 performance, 2 fault
    // Read by the analyses on the capture dispatch thread while the editor
    // may write them on the GUI thread: each is one independent integer.
    std::atomic<int> severity{0};     // 0 information .. 3 error
    std::atomic<int> currentValue{0}; // 0: no adjustable threshold
    // The most a threshold can be (a TTL 255).
    int highestValue = std::numeric_limits<int>::max();
    int defaultValue = 0;
    int compareFlag = 0; // 0 "<", 1 ">="
    QString helpText;

private:
    static const char* const* categoryNames()
    {
        static const char* const names[] = {
            QT_TRANSLATE_NOOP("EVENT_THRESHOLD_ITEM", "安全"),
            QT_TRANSLATE_NOOP("EVENT_THRESHOLD_ITEM", "性能"),
            QT_TRANSLATE_NOOP("EVENT_THRESHOLD_ITEM", "故障"),
        };
        return names;
    }

    static const char* const* severityNames()
    {
        static const char* const names[] = {
            QT_TRANSLATE_NOOP("EVENT_THRESHOLD_ITEM", "信息"),
            QT_TRANSLATE_NOOP("EVENT_THRESHOLD_ITEM", "注意"),
            QT_TRANSLATE_NOOP("EVENT_THRESHOLD_ITEM", "警报"),
            QT_TRANSLATE_NOOP("EVENT_THRESHOLD_ITEM", "错误"),
        };
        return names;
    }

    static QString translate(const char* text) { return QCoreApplication::translate("EVENT_THRESHOLD_ITEM", text); }

    static QString tableText(const char* const* names, int count, int value)
    {
        if (value < 0 || value >= count)
            return QString();
        return translate(names[value]);
    }
};

// The items of one threshold group in registration order; the registry
// owns list and items.
using CEventThresholdList = QList<EVENT_THRESHOLD_ITEM*>;

// A reference for one traffic ratio, in percent. Created with new by the
// registering statistics group; owned by the registry once registered.
struct REFERENCE_VALUE_ITEM {
    // At the settings object's current array position.
    void save(QSettings* settings) const
    {
        settings->setValue(QStringLiteral("id"), id);
        settings->setValue(QStringLiteral("compareType"), compareType);
        settings->setValue(QStringLiteral("value"), value);
    }

    // An entry with another (or no) id leaves the item unchanged. A missing
    // key gives the default; a stored value that is no number keeps the
    // one in force (the registry reports it).
    void load(QSettings* settings)
    {
        if (settings->value(QStringLiteral("id")).toString() != id)
            return;
        compareType = settingsvalue::storedInt(*settings, QStringLiteral("compareType"), defaultCompareType, compareType);
        value = settingsvalue::storedDouble(*settings, QStringLiteral("value"), defaultValue, value);
    }

    void restoreDefault()
    {
        compareType = defaultCompareType;
        value = defaultValue;
    }

    // 0 the reference is kept (also for a negative ratio), 1 the ratio is
    // above a "<" reference, -1 every other break (below a ">=" reference,
    // exactly at a "<" reference, not comparable).
    int compare(double ratio) const
    {
        if (ratio < 0)
            return 0;
        switch (compareType) {
        case 0:
            if (ratio < value)
                return 0;
            if (ratio > value)
                return 1;
            return -1;
        case 1:
            return ratio >= value ? 0 : -1;
        default:
            return -1;
        }
    }

    QString id;    // key of the counter the reference belongs to
    int group = 0; // 0 "globalTraffic", 1 "ipTraffic", 2 "tcpPkt", 3 "totalPkt"
    QString name;
    int compareType = 0; // 0 "<", 1 ">="
    int defaultCompareType = 0;
    double value = 0;
    double defaultValue = 0;
    int showCompare = 1;
};
