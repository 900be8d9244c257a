/*
 * Keeps named IPv4 address groups and answers whether an address is local, multicast, broadcast or
 * a configured segment's broadcast, or which configured segment holds it. m_allSegments holds
 * every group, built-in or configured, and m_configuredSegments only those handed in as objects; a
 * segment object is deleted once neither map holds it. Every edit takes the write lock and
 * rebuilds a flat AddressRules snapshot from both maps. isLocalAddr and isSegmentBroadcastAddr
 * read that snapshot without the lock. The other queries walk the segments under the read lock.
 */
#include "qbvnetsegmentmanager.h"

#include "qbvformat.h"

#include <QtEndian>

#include <algorithm>
#include <iterator>

#include <pthread.h>

namespace {

// Names looked up again after the built-in groups are built, to keep direct pointers for
// isMulticastAddr and isBroadcastAddr.
const char kMulticastGroup[] = "IDS_MULTI_ADDR";
const char kBroadcastGroup[] = "IDS_BW_ADDR";

// One rule of a built-in group, in dotted form. A subnet holds its network
// address as start and end with a full mask (or a prefix length when
// prefix is set); ranges and single addresses have no mask.
struct BuiltInRule {
    const char* start;
    const char* end;
    const char* fullMask;
    quint32 prefix;
};

const BuiltInRule kThisNetwork[] = {{"0.0.0.0", "0.0.0.0", "255.0.0.0", 0}};
const BuiltInRule kPublicDataNetwork[] = {{"14.0.0.0", "14.0.0.0", "255.0.0.0", 0}};
const BuiltInRule kLoopback[] = {{"127.0.0.0", "127.0.0.0", "255.0.0.0", 0}};
const BuiltInRule kLinkLocal[] = {{"169.254.0.0", "169.254.0.0", "255.255.0.0", 0}};
const BuiltInRule kTestNet[] = {{"192.0.2.0", "192.0.2.0", "255.255.255.0", 0}};
const BuiltInRule kRelayAnycast[] = {{"192.88.99.0", "192.88.99.0", "255.255.255.0", 0}};
const BuiltInRule kBenchmarkTesting[] = {{"198.18.0.0", "198.18.0.0", "255.254.0.0", 0}};
const BuiltInRule kPrivateNetworks[] = {
    {"10.0.0.0", "10.0.0.0", "255.0.0.0", 0},
    {"172.16.0.0", "172.16.0.0", "255.240.0.0", 0},
    {"192.168.0.0", "192.168.0.0", "255.255.0.0", 0},
};
const BuiltInRule kMulticast[] = {
    {"224.0.0.0", "224.0.0.0", nullptr, 4},
    {"224.0.0.0", "224.0.0.0", "255.255.255.0", 0},
    {"224.0.1.0", "224.0.1.0", "255.255.255.0", 0},
    {"224.0.2.0", "224.0.255.0", nullptr, 0},
    {"224.1.0.0", "224.1.0.0", "255.255.0.0", 0},
    {"224.2.0.0", "224.2.0.0", "255.255.0.0", 0},
    {"224.252.0.0", "224.255.255.255", nullptr, 0},
    {"232.0.0.0", "232.0.0.0", "255.0.0.0", 0},
    {"233.0.0.0", "233.0.0.0", "255.0.0.0", 0},
    {"239.0.0.0", "239.0.0.0", "255.0.0.0", 0},
    {"234.0.0.0", "238.255.255.255", nullptr, 0},
    {"225.0.0.0", "231.255.255.255", nullptr, 0},
};
const BuiltInRule kBroadcast[] = {{"255.255.255.255", "255.255.255.255", nullptr, 0}};

// Only groups with local set feed their rules into the isLocalAddr snapshot.
struct BuiltInGroup {
    const char* name;
    bool local;
    const BuiltInRule* rules;
    size_t ruleCount;
};

// Special-use blocks (RFC 3330), multicast blocks (RFC 3171) and the
// limited broadcast, in the order they are built.
const BuiltInGroup kBuiltInGroups[] = {
    {"IDS_LOCAL_SUBNETS", false, nullptr, 0},
    {"IDS_THIS_NETWORKS", true, kThisNetwork, std::size(kThisNetwork)},
    {"IDS_PUBLC_DATA_NET", false, kPublicDataNetwork, std::size(kPublicDataNetwork)},
    {"IDS_LOOP_BAK", true, kLoopback, std::size(kLoopback)},
    {"IDS_LINK_LOCAL", true, kLinkLocal, std::size(kLinkLocal)},
    {"IDS_TEST_NET", true, kTestNet, std::size(kTestNet)},
    {"IDS_RELAY_ANYCAST", true, kRelayAnycast, std::size(kRelayAnycast)},
    {"IDS_INTER_LINK", true, kBenchmarkTesting, std::size(kBenchmarkTesting)},
    {"IDS_PRIV_NET", true, kPrivateNetworks, std::size(kPrivateNetworks)},
    {kMulticastGroup, true, kMulticast, std::size(kMulticast)},
    {kBroadcastGroup, true, kBroadcast, std::size(kBroadcast)},
};

// Dotted text is turned into the numeric form the segments store through QbvFormat::getIpAddress.
quint32 numeric(const char* dotted)
{
    return QbvFormat::getIpAddress(QString::fromLatin1(dotted));
}

} // namespace

// A read-write lock that lets a waiting writer in before new readers, so
// that a stream of lookups cannot starve an edit; a pthread lock so that
// thread checkers see it.
class QbvSegmentLock {
public:
    QbvSegmentLock()
    {
        pthread_rwlockattr_t attributes;
        pthread_rwlockattr_init(&attributes);
        // The non-recursive writer-first kind means a thread that already holds the read lock must
        // not take it again; with a writer waiting, the second request would wait behind it
        // forever.
        pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&m_lock, &attributes);
        pthread_rwlockattr_destroy(&attributes);
    }
    ~QbvSegmentLock() { pthread_rwlock_destroy(&m_lock); }
    QbvSegmentLock(const QbvSegmentLock&) = delete;
    QbvSegmentLock& operator=(const QbvSegmentLock&) = delete;

    void lockForRead() { pthread_rwlock_rdlock(&m_lock); }
    void lockForWrite() { pthread_rwlock_wrlock(&m_lock); }
    void unlock() { pthread_rwlock_unlock(&m_lock); }

private:
    pthread_rwlock_t m_lock;
};

namespace {

// Holds the lock for reading (write false) or writing for one scope.
class SegmentLocker {
public:
    // Releases in the destructor whichever mode it took, so each early return inside a locked
    // scope still unlocks.
    SegmentLocker(QbvSegmentLock* lock, bool write) : m_lock(lock)
    {
        if (write)
            m_lock->lockForWrite();
        else
            m_lock->lockForRead();
    }
    ~SegmentLocker() { m_lock->unlock(); }
    SegmentLocker(const SegmentLocker&) = delete;
    SegmentLocker& operator=(const SegmentLocker&) = delete;

private:
    QbvSegmentLock* m_lock;
};

} // namespace

QbvNetSegmentManager::QbvNetSegmentManager(QObject* parent) : QObject(parent), m_lock(new QbvSegmentLock)
{
    // Runs before any other thread can see the object, so lookups never find the built-in groups
    // half made.
    initNetSegment();
}

QbvNetSegmentManager::~QbvNetSegmentManager()
{
    {
        SegmentLocker locker(m_lock, true);
        qDeleteAll(m_allSegments);
        m_allSegments.clear();
        m_configuredSegments.clear();
        m_multicastGroup = nullptr;
        m_broadcastGroup = nullptr;
        m_addressRules.store(nullptr, std::memory_order_release);
    }
    delete m_lock;
}

// A linear match against the built-in table; these names cannot be replaced by configured segments
// or removed.
bool QbvNetSegmentManager::isBuiltInGroupName(const QString& groupName)
{
    for (const BuiltInGroup& group : kBuiltInGroups) {
        if (groupName == QLatin1String(group.name))
            return true;
    }
    return false;
}

void QbvNetSegmentManager::initNetSegment()
{
    // Each AddIPv4Group call publishes a snapshot before this loop gives the group its rules and
    // local flag, so the rules are complete only after the final publish below.
    for (const BuiltInGroup& group : kBuiltInGroups) {
        QbvIPV4NetSegment* segment = AddIPv4Group(QString::fromLatin1(group.name));
        if (!segment)
            continue;
        for (size_t i = 0; i < group.ruleCount; ++i) {
            const BuiltInRule& rule = group.rules[i];
            if (rule.fullMask)
                segment->AddIPv4Group(numeric(rule.start), numeric(rule.end), numeric(rule.fullMask), true);
            else
                segment->AddIPv4Group(numeric(rule.start), numeric(rule.end), rule.prefix, false);
        }
        segment->setLocal(group.local);
    }
    SegmentLocker locker(m_lock, true);
    m_multicastGroup = m_allSegments.value(QLatin1String(kMulticastGroup));
    m_broadcastGroup = m_allSegments.value(QLatin1String(kBroadcastGroup));
    publishAddressRules();
}

// Callers must hold the write lock, since this reads both maps and appends to m_addressRuleSets.
void QbvNetSegmentManager::publishAddressRules()
{
    auto rules = std::make_unique<AddressRules>();
    for (const QbvIPV4NetSegment* segment : qAsConst(m_allSegments)) {
        if (!segment->isLocal())
            continue;
        for (const IPV4_ADDR_ATTR* rule : segment->rules()) {
            if (!rule->isValid())
                continue;
            if (rule->mask != 0) {
                const quint32 mask = rule->getMask();
                rules->local.push_back({mask, rule->startIP & mask, 0, 0});
            } else {
                rules->local.push_back({0, 0, rule->startIP, rule->endIP});
            }
        }
    }
    for (const QbvIPV4NetSegment* segment : qAsConst(m_configuredSegments)) {
        for (const IPV4_ADDR_ATTR* rule : segment->rules()) {
            // For a /24, hostBits is 0xFF and 0xFF & 0xFE is nonzero, so start | 0xFF, the .255
            // address, is kept. A /31 gives 1 & 0 and a /32 gives 0, so both are skipped, as are
            // ranges and invalid rules, whose hostBits is 0.
            const quint32 hostBits = rule->isValid() && rule->mask != 0 ? ~rule->getMask() : 0;
            // A subnet of one or two addresses (/32, /31) has no broadcast.
            if ((hostBits & (hostBits - 1)) != 0)
                rules->segmentBroadcasts.push_back(rule->startIP | hostBits);
        }
    }
    // Sorted so that isSegmentBroadcastAddr can binary search.
    std::sort(rules->segmentBroadcasts.begin(), rules->segmentBroadcasts.end());
    // The new set is published before being stored. Earlier sets stay in m_addressRuleSets, so a
    // lock-free reader still holding an older pointer keeps reading live memory.
    m_addressRules.store(rules.get(), std::memory_order_release);
    m_addressRuleSets.push_back(std::move(rules));
}

// Makes an empty group under name, replacing any configured one of that name. It returns nullptr
// when a built-in group of that name already exists, so built-ins are built once.
QbvIPV4NetSegment* QbvNetSegmentManager::AddIPv4Group(const QString& groupName)
{
    SegmentLocker locker(m_lock, true);
    QbvIPV4NetSegment* previous = m_allSegments.value(groupName);
    if (previous && isBuiltInGroupName(groupName))
        return nullptr;
    auto* segment = new QbvIPV4NetSegment(groupName, QString());
    m_allSegments.insert(groupName, segment);
    deleteIfUnreferenced(previous);
    publishAddressRules();
    return segment;
}

// Takes the caller's segment into both maps and refuses null or built-in names. Whatever the name
// held before is deleted once no map still points at it.
bool QbvNetSegmentManager::AddIPv4Group(QbvIPV4NetSegment* segment)
{
    if (!segment)
        return false;
    const QString name = segment->groupName();
    if (isBuiltInGroupName(name))
        return false;
    SegmentLocker locker(m_lock, true);
    QbvIPV4NetSegment* previousAll = m_allSegments.value(name);
    QbvIPV4NetSegment* previousConfigured = m_configuredSegments.value(name);
    m_allSegments.insert(name, segment);
    m_configuredSegments.insert(name, segment);
    deleteIfUnreferenced(previousAll);
    // When both maps held the same object it was already handled above; a second call would delete
    // it twice.
    if (previousConfigured != previousAll)
        deleteIfUnreferenced(previousConfigured);
    publishAddressRules();
    return true;
}

// A segment is deleted only when neither map still holds it.
void QbvNetSegmentManager::deleteIfUnreferenced(QbvIPV4NetSegment* segment)
{
    if (!segment)
        return;
    const auto holds = [segment](const QMap<QString, QbvIPV4NetSegment*>& map) {
        return std::find(map.cbegin(), map.cend(), segment) != map.cend();
    };
    if (!holds(m_allSegments) && !holds(m_configuredSegments))
        delete segment;
}

// Built-in names are refused. The snapshot is rebuilt only when m_allSegments actually held the
// name.
bool QbvNetSegmentManager::removeNetSegment(const QString& groupName)
{
    if (isBuiltInGroupName(groupName))
        return false;
    SegmentLocker locker(m_lock, true);
    m_configuredSegments.remove(groupName);
    const bool removed = m_allSegments.remove(groupName) > 0;
    if (removed)
        publishAddressRules();
    return removed;
}

bool QbvNetSegmentManager::isLocalAddr(quint32 address) const
{
    // Asked for packets: no lock, the rules of the latest edit.
    const AddressRules* rules = m_addressRules.load(std::memory_order_acquire);
    if (!rules)
        return false;
    // The address is byte-swapped before comparing, and all snapshot values are kept in the
    // swapped-back numeric form.
    const quint32 numeric = qbswap(address);
    for (const LocalRule& rule : rules->local) {
        if (rule.mask != 0 ? (numeric & rule.mask) == rule.value : rule.low <= numeric && numeric <= rule.high)
            return true;
    }
    return false;
}

bool QbvNetSegmentManager::isSegmentBroadcastAddr(quint32 address) const
{
    const AddressRules* rules = m_addressRules.load(std::memory_order_acquire);
    // A null snapshot, seen only once the destructor has begun, answers false.
    return rules && std::binary_search(rules->segmentBroadcasts.begin(), rules->segmentBroadcasts.end(),
                                       quint32(qbswap(address)));
}

bool QbvNetSegmentManager::isMulticastAddr(quint32 address) const
{
    // Unlike the snapshot lookups, this one walks the multicast group's own rules under the read
    // lock.
    SegmentLocker locker(m_lock, false);
    return m_multicastGroup && m_multicastGroup->hasIPV4Addr(address);
}

bool QbvNetSegmentManager::isBroadcastAddr(quint32 address) const
{
    SegmentLocker locker(m_lock, false);
    return m_broadcastGroup && m_broadcastGroup->hasIPV4Addr(address);
}

// Holds no lock itself, so callers must hold the read lock. On overlap, the first match in map key
// order wins.
QbvIPV4NetSegment* QbvNetSegmentManager::findConfiguredSegment(quint32 address) const
{
    for (QbvIPV4NetSegment* segment : m_configuredSegments) {
        if (segment->hasIPV4Addr(address))
            return segment;
    }
    return nullptr;
}

QbvIPV4NetSegment* QbvNetSegmentManager::queryNetSegment(quint32 address) const
{
    SegmentLocker locker(m_lock, false);
    return findConfiguredSegment(address);
}

// Either out pointer may be null to skip it; both are left untouched when no configured segment
// holds the address.
bool QbvNetSegmentManager::queryNetSegment(quint32 address, QString* groupName, QString* position) const
{
    SegmentLocker locker(m_lock, false);
    const QbvIPV4NetSegment* segment = findConfiguredSegment(address);
    if (!segment)
        return false;
    if (groupName)
        *groupName = segment->groupName();
    if (position)
        *position = segment->position();
    return true;
}

// True as soon as any configured segment reports a conflict with candidate for groupName.
bool QbvNetSegmentManager::segmentRuleConflictCheck(const QString& groupName,
                                                    const QbvIPV4NetSegment* candidate) const
{
    SegmentLocker locker(m_lock, false);
    for (const QbvIPV4NetSegment* segment : m_configuredSegments) {
        if (segment->segmentRuleConflictCheck(groupName, candidate))
            return true;
    }
    return false;
}
