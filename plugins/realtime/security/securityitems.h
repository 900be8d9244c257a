// Event records of the security and DNS analyses. An analysis makes one per
// event and keeps it until its next reset; models hold only pointers to
// them. A record is complete before it is appended and never changes after.
#pragma once

#include "AnalysisDataEntry.h"

#include <QMetaType>
#include <QString>
#include <QtGlobal>

struct CAnalysisEventItem {
    explicit CAnalysisEventItem(EVENT_THRESHOLD_ITEM* kind) : item(kind) {}
    CAnalysisEventItem(const CAnalysisEventItem&) = delete;
    CAnalysisEventItem& operator=(const CAnalysisEventItem&) = delete;
    virtual ~CAnalysisEventItem() = default;

    // As they stand in the packet (first octet lowest): the source and the
    // destination of the packet that raised the event.
    quint32 address = 0;
    quint32 peerAddress = 0;
    quint8 reserved[16] = {};
    // Names the event and gives its severity; not owned.
    EVENT_THRESHOLD_ITEM* item;
};

struct CSecureAnalysisItem : CAnalysisEventItem {
    using CAnalysisEventItem::CAnalysisEventItem;
    quint32 reserved2 = 0;
};

// address: the DNS server (source of the response); peerAddress: the client.
struct CDnsAnalysisItem : CAnalysisEventItem {
    using CAnalysisEventItem::CAnalysisEventItem;
    QString name; // the query name; may be empty for a server error
};

Q_DECLARE_METATYPE(CSecureAnalysisItem*)
Q_DECLARE_METATYPE(CDnsAnalysisItem*)
