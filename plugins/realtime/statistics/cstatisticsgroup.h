// A group of statistics objects under ASCII keys. Keys holding "PPS" or
// "BPS" make per-second objects. The map has no lock: a group creates its
// objects before packets arrive, and per-packet code keeps the pointers it
// was given instead of looking keys up.
#pragma once

#include "PacketInterfaces.h"
#include "RealTimeInterfaces.h"

#include <QMap>
#include <QObject>
#include <QString>

class CCaptureClock;
class CStatisticsObject;

class CStatisticsGroup : public QObject, public StatisticsGroupInterface {
    Q_OBJECT
public:
    explicit CStatisticsGroup(QObject* parent = nullptr);
    // Deletes every object of the group.
    ~CStatisticsGroup() override;

    StatisticsObjectInterface* statisticsObject(const char* name, const QString& text) override;
    void addValue(const char* name, qint64 delta) override;
    void setValue(const char* name, qint64 value) override;
    StatisticsObjectInterface* findObject(const char* name) override;
    qint64 value(const char* name) override;
    // all: every object to 0; else the per-second objects roll to the
    // second the clock shows now.
    void reset(bool all) override;
    // The per-second objects show the second (since 1970).
    virtual void roll(qint64 second);
    // The capture clock, which the rolls and the per-second objects go by
    // (the wall clock until one is given); it outlives the group. Only
    // while nothing is counted.
    virtual void setClock(const CCaptureClock* clock);
    // Milliseconds since 1970 on that clock.
    qint64 clockMs() const;

    virtual void setValueUnlocked(const char* name, qint64 value);
    virtual qint64 valueUnlocked(const char* name);
    virtual QString objectCaption(const char* name);
    virtual void onPacket(QbvPacket& packet, const PacketLayerRefs* layers);

    // True for the keys that make a per-second object.
    static bool isPerSecondKey(const QString& key);

protected:
    // The object under the key, created with the caption when missing.
    CStatisticsObject* object(const char* name, const QString& text);
    CStatisticsObject* find(const char* name) const;

private:
    QMap<QString, CStatisticsObject*> m_objects;
    const CCaptureClock* m_clock;
};
