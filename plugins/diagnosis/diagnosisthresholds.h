// Event-threshold items of the ARP and ICMP/TTL detectors. Each detector
// makes its items and hands them to the real-time plug-in's registry, which
// keeps and deletes them from then on.
#pragma once

#include "AnalysisDataEntry.h"

#include <atomic>
#include <limits>

// What an item class's init() puts into the record.
struct DiagnosisThresholdSpec {
    const char* name; // translated in the "DiagnosisThreshold" context
    int group;
    int currentValue;
    int analysisValue; // ARP items only
    const char* helpText;
    // The most each value can be, as the event measures it.
    int highestValue = std::numeric_limits<int>::max();
    int highestAnalysisValue = std::numeric_limits<int>::max();
};

// An ARP threshold given as sampling time and a second value: the request
// count, the share of unanswered requests or the reply count.
struct ETI_ARP_ATTACK : EVENT_THRESHOLD_ITEM {
    explicit ETI_ARP_ATTACK(const QString& id);
    ~ETI_ARP_ATTACK() override;

    void init() override;
    // "seconds/value"; only two numbers the event can reach change
    // anything.
    void setValue(QString text) override;
    QString valueText() override;
    void save(QSettings* settings) override;
    void load(QSettings* settings) override;

    // Read on the capture dispatch thread, written by the editor.
    std::atomic<int> analysisValue{0};
    // The most the second value can be (a percentage 100); 1 at the least.
    int highestAnalysisValue = std::numeric_limits<int>::max();

protected:
    void apply(const DiagnosisThresholdSpec& spec);

private:
    bool takesSecond(int value) const;
};

struct ETI_ARP_REQUEST_STORM : ETI_ARP_ATTACK {
    ETI_ARP_REQUEST_STORM();
    ~ETI_ARP_REQUEST_STORM() override;
    void init() override;
};

struct ETI_ARP_SCAN : ETI_ARP_ATTACK {
    ETI_ARP_SCAN();
    ~ETI_ARP_SCAN() override;
    void init() override;
};

struct ETI_ARP_TOO_MANY_RESPONSE : ETI_ARP_ATTACK {
    ETI_ARP_TOO_MANY_RESPONSE();
    ~ETI_ARP_TOO_MANY_RESPONSE() override;
    void init() override;
};

struct ETI_ARP_CONFLICT : ETI_ARP_ATTACK {
    ETI_ARP_CONFLICT();
    ~ETI_ARP_CONFLICT() override;
    void init() override;
};

// The ICMP and TTL items: fault group, fault category, alarm, "<".
struct ETI_ICMP_ITEM : EVENT_THRESHOLD_ITEM {
    using EVENT_THRESHOLD_ITEM::EVENT_THRESHOLD_ITEM;

protected:
    void apply(const DiagnosisThresholdSpec& spec);
};

#define DIAGNOSIS_ICMP_ITEM(Class)                                                                                     \
    struct Class : ETI_ICMP_ITEM {                                                                                     \
        Class();                                                                                                       \
        ~Class() override;                                                                                             \
        void init() override;                                                                                          \
    };

DIAGNOSIS_ICMP_ITEM(ETI_ICMP_DESTINATION_UNREACHABLE)
DIAGNOSIS_ICMP_ITEM(ETI_ICMP_NETWORK_UNREACHABLE)
DIAGNOSIS_ICMP_ITEM(ETI_ICMP_HOST_UNREACHABLE)
DIAGNOSIS_ICMP_ITEM(ETI_ICMP_SOURCE_QUENCH)
DIAGNOSIS_ICMP_ITEM(ETI_ICMP_TTL_TIME_TO_ZERO)
DIAGNOSIS_ICMP_ITEM(ETI_IP_TTL_TOO_SMALL)

#undef DIAGNOSIS_ICMP_ITEM
