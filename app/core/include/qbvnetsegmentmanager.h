// Every network segment of the system in one place: the built-in groups of
// special-use addresses (this network, private networks, loopback, link
// local, test net, relay anycast, benchmark testing, public data networks,
// multicast, limited broadcast) and the operator's segments, with the
// questions the analyses ask about an address.
//
// Queries may come from capture and worker threads while the GUI thread
// adds and removes segments: the maps are guarded by a read-write lock. A
// segment pointer handed out is only safe to use on the thread that edits
// the manager; other threads take copies of what they need through the
// name/position form of queryNetSegment. A segment's rules and local mark
// count as they are when the manager takes it: a changed segment is added
// anew under its name.
#pragma once

#include "qbvnetsegment.h"

#include <QMap>
#include <QObject>

#include <atomic>
#include <memory>
#include <vector>

class QbvSegmentLock;

class QBV_CORE_API QbvNetSegmentManager : public QObject {
    Q_OBJECT
public:
    explicit QbvNetSegmentManager(QObject* parent = nullptr);
    ~QbvNetSegmentManager() override;

    // A group of the built-in set: the name form returns null once the
    // group exists, so built-in groups are never replaced.
    QbvIPV4NetSegment* AddIPv4Group(const QString& groupName);
    // An operator segment; the manager owns it when true is returned. Null,
    // or a segment named as a built-in group, is refused and stays the
    // caller's. A segment displaced under the same name is deleted.
    bool AddIPv4Group(QbvIPV4NetSegment* segment);
    // The segment goes back to the caller. Built-in groups are never removed.
    bool removeNetSegment(const QString& groupName);

    // Addresses in packet order.
    bool isLocalAddr(quint32 address) const;
    bool isMulticastAddr(quint32 address) const;
    bool isBroadcastAddr(quint32 address) const;
    // Whether the address is the broadcast address of a subnet of an
    // operator segment (one with more than one host bit); asked for
    // packets, answered without the lock.
    bool isSegmentBroadcastAddr(quint32 address) const;
    // The operator segment whose name sorts first among those holding the
    // address; built-in groups are never returned.
    QbvIPV4NetSegment* queryNetSegment(quint32 address) const;
    // The same, copying the segment's name and position: safe on any thread.
    bool queryNetSegment(quint32 address, QString* groupName, QString* position) const;
    // Whether candidate overlaps an operator segment other than the one
    // stored under groupName.
    bool segmentRuleConflictCheck(const QString& groupName, const QbvIPV4NetSegment* candidate) const;

    static bool isBuiltInGroupName(const QString& groupName);

private:
    // What the capture thread asks of the segments for packets, as plain
    // numbers: read without the lock.
    struct LocalRule {
        quint32 mask; // not 0: a subnet, (address & mask) == value
        quint32 value;
        quint32 low; // else a range
        quint32 high;
    };
    struct AddressRules {
        // The rules of the local segments, for isLocalAddr.
        std::vector<LocalRule> local;
        // The broadcast addresses of the operator segments' subnets,
        // numeric order, sorted, for isSegmentBroadcastAddr.
        std::vector<quint32> segmentBroadcasts;
    };

    // The built-in groups; runs once, from the constructor.
    void initNetSegment();
    // Makes the segments as they now are the ones those questions read;
    // the caller holds the lock for writing.
    void publishAddressRules();
    QbvIPV4NetSegment* findConfiguredSegment(quint32 address) const;
    void deleteIfUnreferenced(QbvIPV4NetSegment* segment);

    // Reached only under the lock, so kept from derived classes too.
    QMap<QString, QbvIPV4NetSegment*> m_configuredSegments;
    QMap<QString, QbvIPV4NetSegment*> m_allSegments;
    QbvIPV4NetSegment* m_multicastGroup = nullptr;
    QbvIPV4NetSegment* m_broadcastGroup = nullptr;
    // Readers on capture threads never keep the GUI thread's edits out.
    QbvSegmentLock* m_lock;
    std::atomic<const AddressRules*> m_addressRules{nullptr};
    // Every set of rules made, the current one last: a reader may still be
    // walking an older one, so they stay until the manager goes (one small
    // set per edit of the operator).
    std::vector<std::unique_ptr<AddressRules>> m_addressRuleSets;
};
