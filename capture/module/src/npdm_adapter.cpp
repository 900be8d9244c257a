#include "npdm_adapter.h"

#include "bvbcl.h"
#include "bvregistry.h"
#include "bvtext.h"

#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

namespace {

constexpr char16_t kIdPrefix[] = u"bvnpd://";
// Characters in kIdPrefix without its terminator; DeviceName skips this many after the place the
// prefix is found.
constexpr size_t kIdPrefixLength = 8;

// Copies at most N-1 characters and always terminates: a 300-character text into a 256-wide field
// keeps 255 characters and the null. A longer text is cut without notice.
template <size_t N>
void CopyText(char16_t (&field)[N], const std::u16string& text)
{
    size_t n = std::min(text.size(), N - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), field);
    field[n] = u'\0';
}

// Picks a name by the medium's position in the table; -1 (a failed query) and any number past the
// 14 entries give Unknown.
const char16_t* MediumName(int medium)
{
    static const char16_t* const names[] = {u"802.3",      u"802.5",       u"Fddi", u"Unknown", u"LocalTalk",
                                            u"Dix",        u"ArcnetRaw",   u"Arcnet878_2", u"Atm", u"WirelessWan",
                                            u"Irda",       u"Bpc",         u"CoWan", u"1394"};
    if (medium < 0 || static_cast<size_t>(medium) >= sizeof names / sizeof names[0])
        return u"Unknown";
    return names[medium];
}

// Runs of spaces become one space.
std::string CollapseSpaces(const char* text)
{
    // For example "Intel  PRO   1000" becomes "Intel PRO 1000"; one leading or trailing space
    // stays, as nothing is trimmed.
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == ' ' && !out.empty() && out.back() == ' ')
            continue;
        out += *p;
    }
    return out;
}

} // namespace

CNdisAdapter::CNdisAdapter(const char16_t* id, CNdisAdapterModule* owner) : m_id(id), m_owner(owner)
{
    // Created once per adapter and freed in the destructor.
    m_recognising = BVPRE_CreateRecognisingContext();
    uint32_t mode = 0;
    // A TimestampMode value in the machine hive overrides the default; only modes 0 and 1 are ever
    // applied to a handle.
    if (bvreg::GetDword(bvreg::Hive::Machine, u"Software\\Brimvale\\BVPCE", u"TimestampMode", mode))
        m_timestampMode = static_cast<int>(mode);
}

int32_t CNdisAdapter::Release()
{
    // The count is read after the decrement, so a caller that gets 0 must not touch the adapter
    // again: it is already deleted.
    const int32_t left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left <= 0)
        delete this;
    return left;
}

// Adds a reference only while the count is above zero, so an adapter whose last reference went is
// never brought back; on a failed exchange count is reloaded and the loop retries.
bool CNdisAdapter::TakeReference()
{
    int32_t count = m_references.load(std::memory_order_relaxed);
    while (count > 0) {
        if (m_references.compare_exchange_weak(count, count + 1, std::memory_order_relaxed))
            return true;
    }
    return false;
}

CNdisAdapter::~CNdisAdapter()
{
    // The module's slot becomes null, so it no longer finds this adapter and the slot can be
    // reused.
    if (m_owner != nullptr)
        m_owner->Forget(this);
    {
        // An opening that answers from now on finds nobody to receive for.
        std::lock_guard<std::mutex> guard(m_callbackLock);
        m_receiving = false;
        m_callbacks.clear();
    }
    // A device still held by users, or kept by Close for an opener that waits, is stopped and
    // closed here.
    if (m_openCount > 0 || m_keptForOpening) {
        EndReceive();
        CloseDevice();
    }
    // An opening still under way finds nobody to receive for once it
    // answers, and closes its ring.
    JoinOpenings(true);
    if (m_recognising != nullptr)
        BVPRE_FreeRecognisingContext(m_recognising);
}

std::u16string CNdisAdapter::DeviceName() const
{
    size_t at = m_id.find(kIdPrefix);
    return at == std::u16string::npos ? std::u16string() : m_id.substr(at + kIdPrefixLength);
}

uint32_t CNdisAdapter::Request(BVNPD_HANDLE handle, uint32_t type, uint32_t oid, void* buffer, uint32_t length)
{
    W32N_REQUEST request{type, oid, buffer, length, 0, 0};
    // The driver's result is returned as is; each caller here treats 0 as success.
    return W32N_MakeNdisRequest(handle, &request, nullptr, 1);
}

CNdisAdapter::DeviceFacts CNdisAdapter::QueryDevice(BVNPD_HANDLE handle)
{
    // Each query stands alone: one that fails leaves its field at the default (medium -1, size and
    // speed 0, no address) and the rest still run.
    DeviceFacts facts;
    // One byte more than the length passed, so the text stays terminated even when the driver
    // fills all of it.
    char description[1025] = {};
    if (Request(handle, NDIS_REQUEST_QUERY, OID_GEN_VENDOR_DESCRIPTION, description, sizeof description - 1) == 0)
        facts.description = bvtext::FromAnsi(CollapseSpaces(description)).substr(0, 1024);
    uint32_t medium = 0;
    facts.medium = Request(handle, NDIS_REQUEST_QUERY, OID_GEN_MEDIA_IN_USE, &medium, sizeof medium) == 0
                       ? static_cast<int>(medium)
                       : -1;
    // Only 802.3, DIX and 802.5 media have an address query here; for any other medium no address
    // is read.
    uint32_t addressOid = facts.medium == static_cast<int>(NDIS_MEDIUM_802_3) ||
                                  facts.medium == static_cast<int>(NDIS_MEDIUM_DIX)
                              ? OID_802_3_CURRENT_ADDRESS
                          : facts.medium == static_cast<int>(NDIS_MEDIUM_802_5) ? OID_802_5_CURRENT_ADDRESS
                                                                                 : 0;
    // Room for 8 bytes, of which the first 6 are kept as the MAC.
    uint8_t address[8] = {};
    if (addressOid != 0 && Request(handle, NDIS_REQUEST_QUERY, addressOid, address, sizeof address) == 0) {
        std::copy(address, address + 6, facts.mac);
        facts.macRead = true;
    }
    uint32_t value = 0;
    facts.maxFrameSize = Request(handle, NDIS_REQUEST_QUERY, OID_GEN_MAXIMUM_FRAME_SIZE, &value, sizeof value) == 0 ? value : 0;
    value = 0;
    // The link speed comes in units of 100 bps and is multiplied in 64 bits: 10,000 becomes
    // 1,000,000, and a fast link cannot overflow a 32-bit product.
    facts.linkSpeed = Request(handle, NDIS_REQUEST_QUERY, OID_GEN_LINK_SPEED, &value, sizeof value) == 0
                          ? static_cast<uint64_t>(value) * 100u
                          : 0;
    return facts;
}

void CNdisAdapter::KeepFacts(const DeviceFacts& facts)
{
    std::lock_guard<std::mutex> guard(m_factsLock);
    // An address read once stays when a later query cannot read it.
    const bool keepAddress = !facts.macRead && m_facts.macRead;
    // The old address is saved before the whole struct is overwritten.
    uint8_t mac[6];
    std::copy(m_facts.mac, m_facts.mac + 6, mac);
    m_facts = facts;
    if (keepAddress) {
        std::copy(mac, mac + 6, m_facts.mac);
        m_facts.macRead = true;
    }
}

int CNdisAdapter::Medium() const
{
    std::lock_guard<std::mutex> guard(m_factsLock);
    return m_facts.medium;
}

int CNdisAdapter::OpenDevice()
{
    // Returns 1 when a handle is already open rather than opening a second one.
    if (m_handle != BVNPD_INVALID_HANDLE)
        return 1;
    std::u16string device = DeviceName();
    if (device.empty())
        return 1;
    // The clock first, so that no packet can be stamped before its start.
    W32N_TIMESTAMP_INFO info{};
    BVNPD_HANDLE handle = MPR_OpenAdapterW(device.c_str());
    if (handle == BVNPD_INVALID_HANDLE) {
        RecordFailure();
        return 1;
    }
    // A successful open clears the failure an earlier attempt left.
    ClearFailure();
    if (W32N_GetTimestampInformation(handle, &info))
        npdm::InitClock(info.counter, info.frequency, m_clock);
    m_handle = handle;
    // Filter 0 keeps the device from delivering until Activate sets a real filter.
    SetPacketFilter(0);
    KeepFacts(QueryDevice(handle));
    W32N_SetBPFProgram(handle, nullptr);
    if (m_timestampMode == 0 || m_timestampMode == 1)
        W32N_SetTimestampResolution(handle, m_timestampMode);
    // Cleared so GetCurrentTime answers again for the new handle.
    m_readFailed = false;
    return 0;
}

int CNdisAdapter::CloseDevice()
{
    // The receive thread stops before the handle closes, so it never reads from a closed handle;
    // finished openings are joined afterwards.
    EndReceive();
    if (m_handle != BVNPD_INVALID_HANDLE)
        MPR_CloseAdapter(m_handle);
    m_handle = BVNPD_INVALID_HANDLE;
    JoinOpenings(false);
    return 0;
}

bool CNdisAdapter::SetPacketFilter(uint32_t filter, BVNPD_HANDLE handle)
{
    // Uses the given handle, or m_handle when none is given, so Activate can set up a fresh handle
    // before it replaces m_handle.
    return Request(handle != BVNPD_INVALID_HANDLE ? handle : m_handle.load(), NDIS_REQUEST_SET,
                   OID_GEN_CURRENT_PACKET_FILTER, &filter, sizeof filter) == 0;
}

int CNdisAdapter::StartReceive(bool wholeFrames)
{
    // Read once, so Activate and m_receptionTimeout use the same value even when SetReadTimeout
    // changes it meanwhile.
    const uint32_t timeout = m_readTimeout;
    if (m_handle == BVNPD_INVALID_HANDLE || Activate(m_handle, wholeFrames, timeout) != 0)
        return 1;
    m_receptionTimeout = timeout;
    return StartReceiveThread(wholeFrames, Continuation::Again);
}

int CNdisAdapter::Activate(BVNPD_HANDLE handle, bool wholeFrames, uint32_t readTimeout)
{
    // The read settings apply when reception starts.
    MPR_SetReadTimeout(handle, readTimeout);
    // Whole frames get the configured buffer size times the count (at least 1) and snap length 0;
    // slices get kSliceReadSpace and kSliceLength.
    MPR_SetReadBufferSpace(handle, wholeFrames ? m_readBufferSize * std::max<uint32_t>(m_readBufferCount, 1)
                                               : kSliceReadSpace);
    MPR_SetReadSnapLength(handle, wholeFrames ? 0 : kSliceLength);
    // Filters are tried from widest to narrowest; the first one the device takes is kept.
    std::vector<uint32_t> chain;
    const int medium = Medium();
    if (medium == static_cast<int>(NDIS_MEDIUM_802_3) || medium == static_cast<int>(NDIS_MEDIUM_DIX)) {
        // The NDISWANIP id gets the directed filter alone.
        if (m_id == u"bvnpd://NDISWANIP")
            chain = {NDIS_PACKET_TYPE_DIRECTED};
        else
            chain = {NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_PROMISCUOUS, NDIS_PACKET_TYPE_ALL_LOCAL,
                     NDIS_PACKET_TYPE_DIRECTED};
    } else if (medium == static_cast<int>(NDIS_MEDIUM_802_5)) {
        chain = {NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_PROMISCUOUS, NDIS_PACKET_TYPE_ALL_LOCAL,
                 NDIS_PACKET_TYPE_DIRECTED};
    }
    // A medium nothing here reads, or a device that takes no filter: no
    // reception, and the caller learns it.
    if (chain.empty()) {
        RecordFailure("not an Ethernet or Token Ring link");
        return 1;
    }
    for (uint32_t filter : chain) {
        if (SetPacketFilter(filter, handle))
            return 0;
    }
    RecordFailure();
    return 1;
}

int CNdisAdapter::StartReceiveThread(bool wholeFrames, Continuation how)
{
    m_wholeFrames = wholeFrames;
    // Batch room is the read buffer size, at least 256 KiB, less the batch header: a 64 KiB buffer
    // gives 262144 bytes minus the header's size.
    m_batchBytes = std::max<uint32_t>(m_readBufferSize, 256 * 1024) - static_cast<uint32_t>(sizeof(BVNPD_BATCH_HEADER));
    m_stop = false;
    m_readFailed = false;
    m_draining = false;
    // Afresh zeroes the counters; Again and HandOver keep them, so the totals run on across a
    // restart.
    if (how == Continuation::Afresh) {
        m_receivedPackets = 0;
        m_receivedBytes = 0;
        m_lostPackets = 0;
    }
    // A ring that takes over numbers from 1: what it dropped before its
    // first read is lost as well, a ring of its own begins where it reads.
    m_expectedSequence = how == Continuation::HandOver ? 1 : 0;
    // Only a hand-over keeps the list HandOver has just filled; any other start drops it.
    if (how != Continuation::HandOver) {
        m_handedBefore.clear();
        m_handedBeforeOldest = 0;
        m_handedBeforeNewest = 0;
    }
    m_recentCount = 0;
    int error = 0;
    try {
        // The thread gets the handle by value, so a later exchange of m_handle does not change
        // what it reads.
        m_thread = std::thread(&CNdisAdapter::ReceiveProc, this, m_handle.load());
    } catch (const std::system_error& e) {
        error = e.code().value();
    } catch (...) {
        error = ENOMEM;
    }
    if (error != 0) {
        // Filter back to 0, so the device stops delivering to a handle nobody reads.
        SetPacketFilter(0);
        // The system had no room for the thread's stack (or its state).
        const std::string words = std::generic_category().message(error);
        RecordFailure(("the receive thread cannot start: " + words).c_str(), PCE_NO_MEMORY_FOR_THREAD);
        return 1;
    }
    ClearFailure();
    return 0;
}

void CNdisAdapter::RecordFailure(const char* text, int noMemory)
{
    const uint32_t error = W32N_GetLastError();
    // With no text given the driver's own text is used, and failing that "error N" with the
    // driver's error number.
    std::string said = text != nullptr ? text : BVNPD_GetLastErrorText();
    if (said.empty())
        said = "error " + std::to_string(error);
    std::lock_guard<std::mutex> guard(m_failureLock);
    m_failed = true;
    // Access denied is flagged only for driver errors, never for texts supplied by this code.
    m_failureDenied = text == nullptr && error == BVNPD_ERROR_ACCESS_DENIED;
    m_failureNoMemory = noMemory;
    m_failureText = bvtext::FromUtf8(said);
}

void CNdisAdapter::ClearFailure()
{
    std::lock_guard<std::mutex> guard(m_failureLock);
    m_failed = false;
    m_failureDenied = false;
    m_failureNoMemory = 0;
    m_failureText.clear();
}

int CNdisAdapter::GetFailure(PCE_ADAPTER_FAILURE* out)
{
    // 1 when out is null or nothing has failed since the last clear; 0 with the failure copied.
    if (out == nullptr)
        return 1;
    std::lock_guard<std::mutex> guard(m_failureLock);
    if (!m_failed)
        return 1;
    out->accessDenied = m_failureDenied ? 1 : 0;
    out->noMemory = m_failureNoMemory;
    CopyText(out->text, m_failureText);
    return 0;
}

void CNdisAdapter::EndReceiveByFailure()
{
    std::lock_guard<std::mutex> guard(m_callbackLock);
    // Being stopped: the end is the stop's, not a failure.
    if (m_stop)
        return;
    m_receiving = false;
    for (const Receiver& r : m_callbacks)
        r.callback->OnReceiveFailed(r.context);
    // Each that was told must start again to receive: another driver's
    // start must not bring an ended adapter back to it, nor keep its
    // reception going for it.
    m_callbacks.clear();
}

bool CNdisAdapter::AnyWantsWholeFrames() const
{
    return std::any_of(m_callbacks.begin(), m_callbacks.end(), [](const Receiver& r) { return r.wantsWholeFrames; });
}

bool CNdisAdapter::Receiving()
{
    std::lock_guard<std::mutex> guard(m_callbackLock);
    return m_receiving;
}

int CNdisAdapter::Need()
{
    std::lock_guard<std::mutex> guard(m_callbackLock);
    // 2 when anyone waiting or registered wants whole frames, 1 when anyone waits or receives
    // slices, else 0; Answer and Stop choose the ring kind by it.
    if (m_wholeStartsWaiting > 0 || AnyWantsWholeFrames())
        return 2;
    return m_startsWaiting > 0 || !m_callbacks.empty() ? 1 : 0;
}

std::shared_ptr<CNdisAdapter::Opening> CNdisAdapter::EnsureOpening(bool wholeFrames)
{
    // Finished openings are reaped first, so the list holds only ones that may still answer.
    JoinOpenings(false);
    for (const std::shared_ptr<Opening>& opening : m_openings) {
        // An unanswered opening of the same kind is shared: concurrent starts wait on one device
        // open.
        if (!opening->answered && opening->wholeFrames == wholeFrames)
            return opening;
    }
    std::shared_ptr<Opening> opening;
    try {
        opening = std::make_shared<Opening>();
        m_openings.push_back(opening);
    } catch (...) {
        RecordFailure("no memory for an opening", PCE_NO_MEMORY_FOR_THREAD);
        return nullptr;
    }
    opening->adapter = this;
    opening->wholeFrames = wholeFrames;
    // Activating a ring goes no deeper than this.
    constexpr size_t kOpeningStack = 512 * 1024;
    pthread_attr_t attributes;
    int rc = pthread_attr_init(&attributes);
    if (rc == 0)
        rc = pthread_attr_setstacksize(&attributes, kOpeningStack);
    if (rc == 0)
        rc = pthread_create(&opening->thread, &attributes, &CNdisAdapter::OpeningMain, opening.get());
    pthread_attr_destroy(&attributes);
    opening->threaded = rc == 0;
    // Named at once: a thread goes by its maker's name until it names
    // itself, and its maker may be counted by name.
    if (opening->threaded)
        pthread_setname_np(opening->thread, "NDIS-Open");
    // No thread to be had: it opens here, holding the adapter as long.
    if (!opening->threaded)
        RunOpening(opening.get());
    return opening;
}

void* CNdisAdapter::OpeningMain(void* context)
{
    auto* opening = static_cast<Opening*>(context);
    opening->adapter->RunOpening(opening);
    return nullptr;
}

void CNdisAdapter::RunOpening(Opening* opening)
{
    // Read before the slow open, so Answer records the time-out the ring was activated with.
    const uint32_t timeout = m_readTimeout;
    // Opened without the control lock: a slow open does not hold up Close, Stop or listing.
    BVNPD_HANDLE fresh = MPR_OpenAdapterW(DeviceName().c_str());
    if (fresh == BVNPD_INVALID_HANDLE) {
        RecordFailure();
    } else {
        const int mode = m_timestampMode;
        if (mode == 0 || mode == 1)
            W32N_SetTimestampResolution(fresh, mode);
        if (Activate(fresh, opening->wholeFrames, timeout) != 0) {
            MPR_CloseAdapter(fresh);
            fresh = BVNPD_INVALID_HANDLE;
        }
    }
    std::vector<BVNPD_HANDLE> unused;
    {
        // Answer runs under the control lock, so m_handle and the callbacks cannot change under it
        // through Start, Stop or Close.
        std::lock_guard<std::recursive_mutex> control(m_controlLock);
        opening->failed = !Answer(*opening, fresh, timeout, unused);
        opening->answered = true;
    }
    // Start waits on this for the opening to answer or reception to begin.
    m_openingAnswered.notify_all();
    // Closing a ring waits for the system: here it holds nobody.
    for (BVNPD_HANDLE handle : unused)
        MPR_CloseAdapter(handle);
    // Set last, after the handles are closed, so JoinOpenings joins only threads with nothing left
    // to do.
    opening->finished = true;
}

bool CNdisAdapter::Answer(const Opening& opening, BVNPD_HANDLE fresh, uint32_t readTimeout,
                          std::vector<BVNPD_HANDLE>& unused)
{
    const bool wholeFrames = opening.wholeFrames;
    const int need = Need();
    const bool receiving = Receiving();
    if (fresh == BVNPD_INVALID_HANDLE) {
        // A whole-frame open that failed while slices are received and whole frames are still
        // wanted ends reception for those that wanted them.
        if (wholeFrames && receiving && !m_wholeFrames && need == 2)
            WholeFramesFailed();
        return false;
    }
    // The first reception, whichever opening answers first: the starts
    // that wait count with it, and whole frames that open still take over.
    if (!receiving && need > 0 && m_handle != BVNPD_INVALID_HANDLE) {
        EndReceive();  // a reception that ended on a read error
        const BVNPD_HANDLE device = m_handle.exchange(fresh);
        m_receptionTimeout = readTimeout;
        if (StartReceiveThread(wholeFrames, Continuation::Afresh) != 0) {
            // The thread did not start: the old handle returns and the fresh one is closed
            // instead.
            m_handle = device;
            unused.push_back(fresh);
            return false;
        }
        unused.push_back(device);
        std::lock_guard<std::mutex> guard(m_callbackLock);
        m_receiving = true;
        return true;
    }
    // The kind switches only when the fresh ring is what need asks for: whole frames with need 2,
    // slices with need below 2.
    if (receiving && m_handle != BVNPD_INVALID_HANDLE && wholeFrames != m_wholeFrames && wholeFrames == (need == 2))
        return HandOver(fresh, wholeFrames, readTimeout, unused);
    // Wanted no more, or the reception serves already.
    unused.push_back(fresh);
    return true;
}

bool CNdisAdapter::HandOver(BVNPD_HANDLE fresh, bool wholeFrames, uint32_t readTimeout,
                            std::vector<BVNPD_HANDLE>& unused)
{
    // The reception in progress hands on what its ring took up to now,
    // which its last blocks show at the latest a read time-out later; the
    // new ring, receiving since before now, has every frame after it.
    W32N_TIMESTAMP_INFO now{};
    // The fresh handle's counter now marks where the old ring's frames stop.
    W32N_GetTimestampInformation(fresh, &now);
    constexpr int kDrainSlackMs = 50;
    constexpr int kDrainBoundMs = 2000;
    const auto begun = std::chrono::steady_clock::now();
    m_drainUntil = now.counter;
    // The drain deadline lies the old ring's read time-out plus 50 ms ahead, 1050 ms for a 1000 ms
    // time-out, and m_drainBound caps it at 2 s.
    m_drainQuiet = begun + std::chrono::milliseconds(m_receptionTimeout + kDrainSlackMs);
    m_drainBound = begun + std::chrono::milliseconds(kDrainBoundMs);
    m_draining = true;
    // Its read waits for the system to hand a block over: now it reads
    // what there is, without waiting.
    CancelRead();
    if (m_thread.joinable())
        m_thread.join();
    m_draining = false;
    if (!Receiving()) {
        // It ended by an error meanwhile, and those it served were told.
        unused.push_back(fresh);
        return true;
    }
    // What the system dropped of the old ring, beyond the last frame read.
    uint64_t last = 0;
    // Adds the sequence numbers from the expected one to the last the driver gave, both included:
    // expected 101 and last 105 add 5. Expected 0 means none is tracked.
    if (m_expectedSequence != 0 && MPR_GetLastSequence(m_handle, &last) && last >= m_expectedSequence)
        m_lostPackets = m_lostPackets + (last + 1 - m_expectedSequence);
    // m_recent is a ring indexed by the count modulo kRecentFrames; with 10 slots and a count of
    // 23 the last 10 entries, indices 13 to 22, are slots 3 to 9 and 0 to 2, copied and then
    // sorted.
    const uint64_t kept = std::min<uint64_t>(m_recentCount, kRecentFrames);
    m_handedBefore.clear();
    for (uint64_t i = m_recentCount - kept; i < m_recentCount; ++i)
        m_handedBefore.push_back(m_recent[i % kRecentFrames]);
    std::sort(m_handedBefore.begin(), m_handedBefore.end());
    m_handedBeforeOldest = kept > 0 ? m_handedBefore.front() : 0;
    m_handedBeforeNewest = kept > 0 ? m_handedBefore.back() : 0;
    // The old handle is closed by RunOpening once the control lock is released.
    unused.push_back(m_handle.exchange(fresh));
    m_receptionTimeout = readTimeout;
    if (StartReceiveThread(wholeFrames, Continuation::HandOver) == 0)
        return true;
    // The new thread did not start: reception ends as it does on a read error.
    std::lock_guard<std::mutex> guard(m_callbackLock);
    m_receiving = false;
    for (const Receiver& r : m_callbacks)
        r.callback->OnReceiveFailed(r.context);
    // As for a read error: each that was told starts again to receive.
    m_callbacks.clear();
    return false;
}

void CNdisAdapter::WholeFramesFailed()
{
    bool nobody;
    {
        std::lock_guard<std::mutex> guard(m_callbackLock);
        // stable_partition moves those wanting whole frames to the end and keeps the others in
        // order.
        const auto wanting = std::stable_partition(m_callbacks.begin(), m_callbacks.end(),
                                                   [](const Receiver& r) { return !r.wantsWholeFrames; });
        for (auto it = wanting; it != m_callbacks.end(); ++it)
            it->callback->OnReceiveFailed(it->context);
        m_callbacks.erase(wanting, m_callbacks.end());
        // Reception ends only with no callback left, nobody between Open and Start, and nobody
        // waiting for the control lock.
        nobody = m_callbacks.empty() && m_freshOpens == 0 && m_waiting == 0;
        if (nobody)
            m_receiving = false;
    }
    if (nobody)
        EndReceive();
}

void CNdisAdapter::JoinOpenings(bool all)
{
    // With all set, threads still running are joined too, waiting for their open to answer;
    // openings without a thread are dropped once answered.
    for (auto it = m_openings.begin(); it != m_openings.end();) {
        Opening& opening = **it;
        if (opening.threaded && (all || opening.finished)) {
            pthread_join(opening.thread, nullptr);
            it = m_openings.erase(it);
        } else if (!opening.threaded && opening.answered) {
            it = m_openings.erase(it);
        } else {
            ++it;
        }
    }
}

void CNdisAdapter::EndReceive()
{
    if (!m_thread.joinable())
        return;
    StopReceiveThread();
    // Reception stops only once nothing reads from it any more.
    SetPacketFilter(0);
}

void CNdisAdapter::StopReceiveThread()
{
    if (!m_thread.joinable())
        return;
    // Set before the cancel, so the thread's end counts as a stop and not as a failure.
    m_stop = true;
    MPR_CancelReadPacketBuffer(m_handle, nullptr);
    m_thread.join();
}

// ---- Interface operations ----------------------------------------------------------

std::unique_lock<std::recursive_mutex> CNdisAdapter::WaitForControl()
{
    // m_waiting counts callers blocked on the control lock; Close, Stop and WholeFramesFailed keep
    // the device or reception for them.
    ++m_waiting;
    std::unique_lock<std::recursive_mutex> control(m_controlLock);
    --m_waiting;
    return control;
}

int CNdisAdapter::Open()
{
    const std::unique_lock<std::recursive_mutex> control = WaitForControl();
    // A device Close kept for a waiting opener is taken as it is and the flag cleared; otherwise
    // the first user opens it.
    if (m_openCount == 0 && !std::exchange(m_keptForOpening, false)) {
        int rc = OpenDevice();
        if (rc != 0)
            return rc;
    }
    ++m_openCount;
    // Counts opens not yet followed by a Start or Close; Stop keeps reception going while any
    // remain.
    ++m_freshOpens;
    return 0;
}

int CNdisAdapter::Close()
{
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    if (m_openCount == 0)
        return 1;
    if (m_freshOpens > 0)
        --m_freshOpens;
    int rc = 0;
    if (m_openCount == 1) {
        // An opening that waited meanwhile (an analysis started while the
        // adapter list's opening was slow) takes the reception as it is:
        // opening it anew can take as long again.
        {
            std::lock_guard<std::mutex> guard(m_callbackLock);
            // Kept only when someone waits for the control lock, nobody receives, and a handle is
            // open.
            m_keptForOpening = m_waiting > 0 && m_callbacks.empty() && m_handle != BVNPD_INVALID_HANDLE;
        }
        if (m_keptForOpening) {
            --m_openCount;
            return 0;
        }
        // A read holds the callback lock for up to its time-out, so it is cancelled before that
        // lock is taken.
        CancelRead();
        {
            std::lock_guard<std::mutex> guard(m_callbackLock);
            m_receiving = false;
            m_callbacks.clear();
        }
        rc = CloseDevice();
    }
    --m_openCount;
    return rc;
}

int CNdisAdapter::IsOpen()
{
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    return m_handle != BVNPD_INVALID_HANDLE ? 1 : 0;
}

void CNdisAdapter::GetCounters(uint64_t counters[3])
{
    counters[0] = m_receivedPackets;
    counters[1] = m_receivedBytes;
    counters[2] = m_lostPackets;
}

int CNdisAdapter::Start(IPCEAdapterCallback* callback, void* context)
{
    if (callback == nullptr)
        return 1;
    std::unique_lock<std::recursive_mutex> control = WaitForControl();
    // A call from the receive thread itself is refused, as in Stop.
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id())
        return 1;
    if (m_freshOpens > 0)
        --m_freshOpens;
    const bool wantsWholeFrames = callback->WantsWholeFrames() != 0;
    const bool wantsLayers = callback->WantsRecognition() != 0;
    std::shared_ptr<Opening> opening;
    // At most two passes: the first may start an opening and wait for it, the second registers
    // when reception came up and fails otherwise.
    for (;;) {
        // A read holds the callback lock for up to its time-out: it ends now.
        CancelRead();
        std::unique_lock<std::mutex> guard(m_callbackLock);
        if (m_receiving) {
            // Told first: the time it keeps is never later than its first packet's.
            callback->OnReceiveStarted(context);
            // The start time is taken under the callback lock, so no packet delivered to this
            // callback predates it.
            m_callbacks.push_back({callback, context, wantsLayers, wantsWholeFrames, ClockNow()});
            const bool moreThanSlices = wantsWholeFrames && !m_wholeFrames;
            guard.unlock();
            // The reception keeps slices: the callback counts with them from
            // now on, while whole frames open beside them and take over
            // where they end.
            if (moreThanSlices)
                EnsureOpening(true);
            return 0;
        }
        guard.unlock();
        // Its opening answered and brought no reception: it failed.
        if (opening != nullptr || m_handle == BVNPD_INVALID_HANDLE)
            return 1;
        // An opening brings reception, the one under way when there is one.
        ++m_startsWaiting;
        m_wholeStartsWaiting += wantsWholeFrames ? 1 : 0;
        opening = EnsureOpening(wantsWholeFrames);
        if (opening != nullptr)
            m_openingAnswered.wait(control, [this, &opening] { return opening->answered || Receiving(); });
        --m_startsWaiting;
        m_wholeStartsWaiting -= wantsWholeFrames ? 1 : 0;
        if (opening == nullptr)
            return 1;
    }
}

int CNdisAdapter::Stop(IPCEAdapterCallback* callback)
{
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    // From the receive thread itself (a callback) reception cannot end.
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id())
        return 1;
    bool last;
    bool slices;
    CancelRead();
    {
        // Waits for the batch in progress: afterwards no call reaches `callback`.
        std::lock_guard<std::mutex> guard(m_callbackLock);
        auto it = std::find_if(m_callbacks.begin(), m_callbacks.end(),
                               [callback](const Receiver& r) { return r.callback == callback; });
        if (it != m_callbacks.end())
            m_callbacks.erase(it);
        // Reception goes on for another user who opened the adapter to
        // start it, or waits to: that start takes it as it is rather than
        // open it anew.
        const bool othersWait = m_freshOpens > 0 || m_waiting > 0;
        // Reception ends only with the last callback gone and nobody opened or waiting to start.
        last = m_callbacks.empty() && m_receiving && !othersWait;
        if (last)
            m_receiving = false;
        // Those left need no whole frames: the large ring goes once slices
        // took over.
        slices = !m_callbacks.empty() && m_receiving && m_wholeFrames && !AnyWantsWholeFrames();
    }
    if (last)
        EndReceive();
    else if (slices)
        EnsureOpening(false);
    return 0;
}

int CNdisAdapter::GetCurrentTime(uint64_t* out)
{
    if (out == nullptr)
        return 1;
    // ~0 marks no time: after a read failure, or when the clock cannot be read and ClockNow gives
    // 0.
    if (m_readFailed) {
        *out = ~0ull;
        return 1;
    }
    *out = ClockNow();
    if (*out == 0) {
        *out = ~0ull;
        return 1;
    }
    return 0;
}

uint64_t CNdisAdapter::ClockNow()
{
    W32N_TIMESTAMP_INFO info{};
    BVNPD_HANDLE handle = m_handle;
    // 0 when no handle is open or the driver gives no timestamp information.
    if (handle == BVNPD_INVALID_HANDLE || !W32N_GetTimestampInformation(handle, &info))
        return 0;
    // A copy of its own: the receive thread keeps the adapter's.
    npdm::ClockCopy copy = npdm::CurrentClock();
    return npdm::ConvertCounter(info.counter, copy);
}

int CNdisAdapter::Reopen()
{
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    if (m_openCount <= 0)
        return 1;
    bool receiving;
    {
        std::lock_guard<std::mutex> guard(m_callbackLock);
        receiving = m_receiving;
    }
    // Closes and reopens the device; reception restarts with the same frame kind, counters kept,
    // when it was on.
    CloseDevice();
    if (OpenDevice() != 0)
        return 1;
    if (receiving && StartReceive(m_wholeFrames) != 0) {
        // Callbacks stay registered; only m_receiving is cleared.
        std::lock_guard<std::mutex> guard(m_callbackLock);
        m_receiving = false;
        return 1;
    }
    return 0;
}

void CNdisAdapter::SetTimestampMode(int mode)
{
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    // Kept for later opens; modes 0 and 1 also apply to an open handle at once.
    m_timestampMode = mode;
    if (m_handle != BVNPD_INVALID_HANDLE && (mode == 0 || mode == 1))
        W32N_SetTimestampResolution(m_handle, mode);
}

int CNdisAdapter::SendPacket(const unsigned char* data, uint16_t length)
{
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    if (m_handle == BVNPD_INVALID_HANDLE || data == nullptr)
        return 1;
    return W32N_PacketSend(m_handle, data, length) == 0 ? 0 : 1;
}

int CNdisAdapter::SetReadTimeout(uint32_t milliseconds)
{
    // Takes effect at the next activation; a running reception keeps its settings.
    m_readTimeout = milliseconds;
    return 0;
}

int CNdisAdapter::SetReadBuffers(uint32_t size, uint32_t count)
{
    m_readBufferSize = size;
    m_readBufferCount = count;
    return 0;
}

void CNdisAdapter::GetNdisCounters(uint64_t counters[4])
{
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    const uint32_t oids[4] = {OID_GEN_XMIT_OK, OID_GEN_RCV_OK, OID_GEN_XMIT_ERROR, OID_GEN_RCV_ERROR};
    for (int i = 0; i < 4; ++i) {
        // Each counter starts at 0 and stays 0 when no handle is open or its query fails.
        counters[i] = 0;
        if (m_handle != BVNPD_INVALID_HANDLE)
            Request(m_handle, NDIS_REQUEST_QUERY, oids[i], &counters[i], sizeof counters[i]);
    }
}

const char16_t* CNdisAdapter::GetName()
{
    ADAPTER_INFO info;
    GetInfo(&info);
    // Kept in m_name, so the returned pointer stays valid until the next call.
    m_name = info.name;
    return m_name.c_str();
}

int CNdisAdapter::GetInfo(ADAPTER_INFO* info)
{
    if (info == nullptr)
        return 0;
    CBVIpInfo ipInfo;
    // A fresh IP snapshot per call; EnumAdapters shares one snapshot across all adapters instead.
    return GetInfoFrom(info, *ipInfo.Query());
}

int CNdisAdapter::GetInfoFrom(ADAPTER_INFO* info, const _BVIPI_QUERY_INFO& snapshot)
{
    if (info == nullptr)
        return 0;
    // Without the control lock: an opening that hangs holds it, and a
    // listing must still go on.
    const std::u16string device = DeviceName();
    // With no handle open the facts come from a short-lived handle; an open device's facts are
    // those of its last OpenDevice.
    if (m_handle == BVNPD_INVALID_HANDLE) {
        BVNPD_HANDLE handle = MPR_OpenAdapterW(device.c_str());
        if (handle == BVNPD_INVALID_HANDLE) {
            W32N_GetLastError();
            return 0;
        }
        KeepFacts(QueryDevice(handle));
        MPR_CloseAdapter(handle);
    }
    DeviceFacts facts;
    {
        std::lock_guard<std::mutex> guard(m_factsLock);
        facts = m_facts;
    }
    info->kind = PCE_ADAPTER_KIND_NDIS;
    CopyText(info->id, m_id);
    CopyText(info->description, facts.description);
    // The interface name is what the operator knows the connection by.
    CopyText(info->connectionName, device);
    // An empty device name falls back to the description.
    CopyText(info->name, device.empty() ? facts.description : device);
    CopyText(info->mediumName, MediumName(facts.medium));
    info->linkSpeed = facts.linkSpeed;
    info->maxFrameSize = facts.maxFrameSize;
    std::fill(std::begin(info->macAddress), std::end(info->macAddress), 0);
    std::copy(facts.mac, facts.mac + 6, info->macAddress);

    // Matched to the snapshot by interface index; if_nametoindex gives 0 for an unknown name.
    const uint32_t ifindex = if_nametoindex(bvtext::ToUtf8(device).c_str());
    for (uint32_t i = 0; i < snapshot.interfaceCount; ++i) {
        const BVIPI_INTERFACE& iface = snapshot.interfaces[i];
        if (iface.index != ifindex)
            continue;
        CopyText(info->connectionStatus, bvtext::Format(u"%u", iface.operStatus));
        // Counts stop at 256; only the first address and mask are stored, while the count includes
        // each match.
        for (uint32_t a = 0; a < snapshot.addressCount && info->addressCount < 256; ++a) {
            const BVIPI_ADDRESS& address = snapshot.addresses[a];
            if (address.index != ifindex)
                continue;
            if (info->addressCount++ == 0) {
                info->ipAddress = address.addr;
                info->netMask = address.mask;
            }
        }
        for (uint32_t r = 0; r < snapshot.routeCount && info->gatewayCount < 256; ++r) {
            const BVIPI_ROUTE& route = snapshot.routes[r];
            // Destination 0 selects default routes; the first one gives the gateway and the
            // status.
            if (route.ifIndex != ifindex || route.dest != 0)
                continue;
            if (info->gatewayCount++ == 0) {
                info->defaultGateway = route.nextHop;
                info->operStatus = static_cast<int32_t>(iface.operStatus);
            }
        }
        break;
    }
    // 1 once the facts are copied, even when the interface is not in the snapshot.
    return 1;
}

// ---- Module ------------------------------------------------------------------------

namespace {

// The null entry ends the map.
const BVDOM_IFMAP_ENTRY kModuleInterfaces[] = {
    {&IID_CPCEAdapterModule, 0, u"CPCEAdapterModule"},
    {nullptr, 0, nullptr},
};

} // namespace

const _DOM_IFMAP CNdisAdapterModule::s_interfaceMap = {nullptr, 0, kModuleInterfaces};

CNdisAdapterModule::~CNdisAdapterModule()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Under m_lock, so no adapter's Forget can change the list while each still listed is
    // detached.
    for (CNdisAdapter* adapter : m_adapters) {
        if (adapter != nullptr)
            adapter->Detach();
    }
}

BVRESULT CNdisAdapterModule::QueryInterface(const GUID& iid, void** out)
{
    return _DomInternalQueryInterface(&s_interfaceMap, iid, static_cast<CPCEAdapterModule*>(this), out);
}

void CNdisAdapterModule::Forget(CNdisAdapter* adapter)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The slot becomes null rather than being erased, so the other adapters keep their indices.
    std::replace(m_adapters.begin(), m_adapters.end(), adapter, static_cast<CNdisAdapter*>(nullptr));
}

CPCEAdapter* CNdisAdapterModule::CreateAdapter(const char16_t* id)
{
    if (id == nullptr || id[0] == u'\0' || std::u16string(id).find(kIdPrefix) == std::u16string::npos)
        return nullptr;
    std::lock_guard<std::mutex> guard(m_lock);
    // One whose last reference went is left to its destructor, which waits
    // for this lock to take it out of the list: the caller gets a new one.
    for (CNdisAdapter* adapter : m_adapters) {
        if (adapter != nullptr && bvtext::Compare(adapter->GetId(), id) == 0 && adapter->TakeReference())
            return adapter;
    }
    auto* adapter = new (std::nothrow) CNdisAdapter(id, this);
    if (adapter == nullptr)
        return nullptr;
    // The first free slot is reused; the adapter's index is its slot's position.
    auto slot = std::find(m_adapters.begin(), m_adapters.end(), nullptr);
    if (slot != m_adapters.end()) {
        *slot = adapter;
        adapter->SetIndex(static_cast<uint8_t>(slot - m_adapters.begin()));
    } else {
        m_adapters.push_back(adapter);
        adapter->SetIndex(static_cast<uint8_t>(m_adapters.size() - 1));
    }
    return adapter;
}

int CNdisAdapterModule::EnumAdapters(std::vector<ADAPTER_INFO*>& out)
{
    // -1 when the enumeration cannot be opened.
    BVNPD_ENUMERATION* enumeration = MacEnum_OpenEnumerationEx(3);
    if (enumeration == nullptr)
        return -1;
    CBVIpInfo ipInfo;
    const _BVIPI_QUERY_INFO& snapshot = *ipInfo.Query();
    for (int position = MacEnum_GetFirstAdapterInfoHandle(enumeration); position != -1;
         position = MacEnum_GetNextAdapterInfoHandle(enumeration, position)) {
        uint32_t size = 0;
        // The first call only learns the size, which includes the terminator trimmed below.
        MacEnum_QueryAdapterNdisName_W(enumeration, position, nullptr, &size);
        std::u16string name(size, u'\0');
        if (size > 0 && MacEnum_QueryAdapterNdisName_W(enumeration, position, name.data(), &size) == 0) {
            name.resize(size - 1);
            CPCEAdapter* adapter = CreateAdapter((kIdPrefix + name).c_str());
            if (adapter != nullptr) {
                auto* info = new (std::nothrow) ADAPTER_INFO;
                if (info != nullptr && static_cast<CNdisAdapter*>(adapter)->GetInfoFrom(info, snapshot))
                    out.push_back(info);
                else
                    delete info;
                // Drops the reference CreateAdapter gave; an adapter nobody else holds is deleted
                // here, its information already copied.
                adapter->Release();
            }
        }
        MacEnum_CloseAdapterInfoHandle(enumeration, position);
    }
    return MacEnum_CloseEnumeration(enumeration);
}

namespace {

BVRESULT CreateModule(CBVObject** out)
{
    if (out == nullptr)
        return DOM_E_INVALIDARG;
    auto* module = new (std::nothrow) CNdisAdapterModule;
    if (module == nullptr)
        return DOM_E_CREATEFAILED;
    *out = static_cast<CPCEAdapterModule*>(module);
    return BV_OK;
}

} // namespace

// Registers the module class only for the matching version and the capture kind; 0 on success, 1
// otherwise.
BVDOM_MODULE_EXPORT
{
    if (version != BVDOM_MODULE_VERSION || kind != BVDOM_KIND_CAPTURE || registrar == nullptr)
        return 1;
    return registrar->RegisterClass(u"CNdisAdapterModule", CreateModule, &CNdisAdapterModule::s_interfaceMap,
                                    nullptr, nullptr) == BV_OK
               ? 0
               : 1;
}
