// Top-N lists of the address table: the eight list kinds, their builders,
// and the thread object through which the Top models ask for a list by
// signal and receive it by signal.
#pragma once

#include "cipaddrtablestat.h"

#include <QMetaType>
#include <QThread>
#include <QVector>

// The models keep the kind as an int: any int is a value of the type, and
// one that names no list gives an empty list.
enum TOP_TYPE : int {
    TOP_IPADDR_TRAFFIC = 0,
    TOP_SEND_BROAD = 1,
    TOP_SEND_MULT = 2,
    TOP_SEND_RECIV_PKT = 3,
    TOP_SEND_SYN = 4,
    TOP_SEND_RECIV_SYN = 5,
    TOP_SEND_SYN_RECIV_SYNACK = 6,
    TOP_SEND_RECIV_RESET = 7,
};
Q_DECLARE_METATYPE(TOP_TYPE)

// One host of a Top list: its record as it was when the list was built. A
// record evicted (or reset) since has another serial and no longer counts.
struct TOP_ENTRY {
    IP_ADDR_STAT* record = nullptr;
    quint64 serial = 0;

    bool live() const { return record && record->serial == serial; }
};
// At most ten hosts, best first.
using CTopList = QVector<TOP_ENTRY>;

// Replaces out with the Top ten of the kind: descending by the kind's key,
// equal keys with the most recently created record first, then without the
// hosts whose key is 0. In a list of ratios, a host that sent but received
// nothing of the kind ranks above every finite ratio (such hosts by what
// they sent). Records are in order of creation; the caller holds the table
// lock for reading. A kind outside 0 to 7 gives an empty list.
void buildTopList(TOP_TYPE type, const CIPAddrStatList& records, CTopList& out);

class CTopDataThread : public QThread {
    Q_OBJECT
public:
    explicit CTopDataThread(CIPAddrTableStat* table);

signals:
    // The kind travels with the list: every Top model hears every list.
    void finished(TOP_TYPE type, const CTopList& list);

public slots:
    // Builds the list of the kind from the table and sends it; nothing when
    // the table is empty.
    void startUpdateData(TOP_TYPE type);
};
