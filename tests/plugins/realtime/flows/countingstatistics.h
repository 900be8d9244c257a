// Statistics groups that only count what the TCP flow table adds to
// "Tcp.RetransPkt", for the flow tests and the flow benchmark.
#pragma once

#include "RealTimeInterfaces.h"

#include <atomic>

// Checks the name by content with qstrcmp, so any pointer to the text "Tcp.RetransPkt" adds to
// retransmissions, and every other name adds to others.
class CountingStatistics : public StatisticsGroupsInterface, public StatisticsGroupInterface {
public:
    // This object is itself the global traffic group, and both extra groups are null, so only the
    // global group has a counter behind it.
    StatisticsGroupInterface* globalTrafficGroup() override { return this; }
    StatisticsGroupInterface* extraGroup1() override { return nullptr; }
    StatisticsGroupInterface* extraGroup2() override { return nullptr; }
    void reset(bool) override {}
    StatisticsObjectInterface* statisticsObject(const char*, const QString&) override { return nullptr; }
    void addValue(const char* name, qint64 delta) override
    {
        if (qstrcmp(name, "Tcp.RetransPkt") == 0)
            retransmissions += delta;
        else
            others += delta;
    }
    void setValue(const char*, qint64) override {}
    StatisticsObjectInterface* findObject(const char*) override { return nullptr; }
    // Only the retransmission total can be read back; any other name gives 0, even after others
    // has grown.
    qint64 value(const char* name) override { return qstrcmp(name, "Tcp.RetransPkt") == 0 ? retransmissions.load() : 0; }

    // Both counters are atomic, so += from several threads at once loses no additions.
    std::atomic<qint64> retransmissions{0};
    std::atomic<qint64> others{0};
};
