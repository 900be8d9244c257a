// Event records of the fault diagnosis. A detector makes one per event and
// keeps it until its next reset; models only hold pointers to them. A record
// is complete before it is appended to a list and never changes after.
#pragma once

#include "AnalysisDataEntry.h"

#include <QMetaType>
#include <QString>
#include <QtGlobal>

struct DiagnosisItem {
    explicit DiagnosisItem(EVENT_THRESHOLD_ITEM* item) : threshold(item) {}
    DiagnosisItem(const DiagnosisItem&) = delete;
    DiagnosisItem& operator=(const DiagnosisItem&) = delete;
    virtual ~DiagnosisItem() = default;

    QString eventName() const { return threshold ? threshold->name : QString(); }
    QString categoryName() const { return threshold ? threshold->categoryName() : QString(); }
    QString severityName() const { return threshold ? threshold->severityName() : QString(); }

    // Addresses as they stand in the packet: first octet in the lowest byte.
    quint32 address = 0;
    quint32 peerAddress = 0;
    // MAC addresses in the low 48 bits, first octet lowest; ARP events only.
    quint64 macAddress = 0;
    quint64 peerMacAddress = 0;
    // Shown by the ICMP models when the address lies in no network segment.
    QString groupText;
    // Names the event and gives its category and severity.
    EVENT_THRESHOLD_ITEM* threshold;
    // The network segment of the event's address as it was when the record
    // was made: copies, because the operator may delete the segment later.
    bool hasNetSegment = false;
    QString netSegmentName;
    QString netSegmentPosition;
};

struct IcmpDiagnosisItem : DiagnosisItem {
    IcmpDiagnosisItem(quint32 quotedDestination, EVENT_THRESHOLD_ITEM* item)
        : DiagnosisItem(item), originalDestination(quotedDestination)
    {
    }

    // Destination of the IP header quoted in the ICMP message; 0 when the
    // message did not carry one.
    quint32 originalDestination;
};

struct ArpAttackItem : DiagnosisItem {
    using DiagnosisItem::DiagnosisItem;
};

Q_DECLARE_METATYPE(DiagnosisItem*)
