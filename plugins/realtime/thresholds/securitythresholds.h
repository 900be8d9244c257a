// Event-threshold items of the security and DNS analyses. Each analysis
// makes its items and hands them to the plug-in's registry, which keeps and
// deletes them from then on. Only the port-scan and the slow-response item
// carry a threshold the analyses compare against; the others give their
// events a name and a severity.
#pragma once

#include "AnalysisDataEntry.h"

#include <limits>

// What an item class's init() puts into the record.
struct SecurityThresholdSpec {
    const char* name; // translated in the "SecurityThreshold" context
    int group;
    int category;
    int severity;
    int threshold;
    int compareFlag;
    const char* helpText;
    // The most the event's value can be.
    int highestValue = std::numeric_limits<int>::max();
};

struct ETI_SECURITY_ITEM : EVENT_THRESHOLD_ITEM {
    using EVENT_THRESHOLD_ITEM::EVENT_THRESHOLD_ITEM;

protected:
    void apply(const SecurityThresholdSpec& spec);
};

#define SECURITY_THRESHOLD_ITEM(Class)                                                                                 \
    struct Class : ETI_SECURITY_ITEM {                                                                                 \
        Class();                                                                                                       \
        ~Class() override;                                                                                             \
        void init() override;                                                                                          \
    };

SECURITY_THRESHOLD_ITEM(ETI_DOS_ATTACK)
SECURITY_THRESHOLD_ITEM(ETI_DOS_BY_ATTACK)
SECURITY_THRESHOLD_ITEM(ETI_WOAM)
SECURITY_THRESHOLD_ITEM(ETI_TCP_PORT_SCAN)
SECURITY_THRESHOLD_ITEM(ETI_DNS_SERVER_ERROR)
SECURITY_THRESHOLD_ITEM(ETI_DNS_SLOW_RESPONSE)

#undef SECURITY_THRESHOLD_ITEM
