// A capture module for the driver tests: adapters "fake://N" (index N) that
// receive nothing by themselves; the test hands them batches of records,
// and makes them refuse to start (also for want of memory, or forgetting
// why once closed, as when another driver started them meanwhile), start or
// stop slowly (as a cold ring opens, or a busy receive thread ends), hang
// in their start (as an opening that never returns) or end their reception
// by an error; each tells on which thread it was last
// started. The module itself can be held as it goes, as its engine goes.
// A start can also be held after its adapter began to receive for the
// callback and before it returns, as an opening that answers just then.
#include "bvpce.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

class FakeAdapter : public CBVObjectImplT<CPCEAdapter, CBVMultiThreadModel> {
public:
    FakeAdapter(std::u16string id, uint8_t index) : m_id(std::move(id)), m_index(index) {}

    void SetRecognition(int) override {}
    uint8_t GetIndex() override { return m_index; }
    const char16_t* GetId() override { return m_id.c_str(); }
    const char16_t* GetName() override { return m_id.c_str(); }
    int GetKind() override { return 2; }
    int GetInfo(ADAPTER_INFO* info) override { return info != nullptr ? 1 : 0; }
    int Open() override
    {
        ++m_openCount;
        return 0;
    }
    int Close() override
    {
        if (m_openCount == 0)
            return 1;
        --m_openCount;
        if (m_forgetFailureAtClose)
            SetFailure(std::u16string());
        return 0;
    }
    int IsOpen() override { return m_openCount > 0; }
    void GetCounters(uint64_t counters[3]) override
    {
        counters[0] = counters[1] = 0;
        counters[2] = m_lost;
    }
    int Start(IPCEAdapterCallback* callback, void* context) override
    {
        m_startedOn = gettid();
        if (m_startDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_startDelayMs.load()));
        {
            std::unique_lock<std::mutex> held(m_holdLock);
            m_holdChanged.wait_for(held, std::chrono::seconds(10), [this] { return !m_holdStart; });
            m_holdChanged.wait(held, [this] { return !m_hangStart; });
        }
        std::u16string failAtStart;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_failStart == kRefuse) {
                SetFailure(u"fake adapter refused to start");
                return 1;
            }
            if (m_failStart == kRefuseForMemory) {
                SetFailure(u"fake receive thread cannot start", PCE_NO_MEMORY_FOR_THREAD);
                return 1;
            }
            if (m_failStart == kRefuseSilently) {
                SetFailure(std::u16string());
                return 1;
            }
            // Set once the callback was told: a frame stamped after it is
            // seen is the callback's.
            const int64_t since = WallClockMs();
            callback->OnReceiveStarted(context);
            m_callbacks.emplace_back(callback, context);
            m_receivingSinceMs = since;
            SetFailure(std::u16string());
            failAtStart.swap(m_failAtStart);
        }
        {
            std::unique_lock<std::mutex> held(m_holdLock);
            m_answerHeld = m_holdAnswer;
            m_holdChanged.notify_all();
            m_holdChanged.wait(held, [this] { return !m_holdAnswer; });
            m_answerHeld = false;
        }
        // A receive thread whose first read fails, before the start returns;
        // the start returns in a later millisecond, as a slow one does, so
        // that a clock read after the start always reads later.
        if (!failAtStart.empty()) {
            std::thread([this, &failAtStart] { FailReception(failAtStart); }).join();
            const int64_t failedAt = WallClockMs();
            while (WallClockMs() <= failedAt)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return 0;
    }
    int Stop(IPCEAdapterCallback* callback) override
    {
        {
            std::unique_lock<std::mutex> held(m_holdLock);
            ++m_stopsUnderWay;
            m_holdChanged.wait_for(held, std::chrono::seconds(10), [this] { return !m_holdStop; });
            --m_stopsUnderWay;
            ++m_stopsEnded;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = std::find_if(m_callbacks.begin(), m_callbacks.end(), [callback](const auto& p) { return p.first == callback; });
        if (it != m_callbacks.end())
            m_callbacks.erase(it);
        return 0;
    }
    int GetCurrentTime(uint64_t* out) override
    {
        *out = 1000;
        return 0;
    }
    void SetIndex(uint8_t index) override { m_index = index; }
    int Reopen() override { return 0; }
    void SetTimestampMode(int) override {}
    int SendPacket(const unsigned char*, uint16_t) override { return 1; }
    int SetReadTimeout(uint32_t) override { return 0; }
    int SetReadBuffers(uint32_t, uint32_t) override { return 0; }
    void GetNdisCounters(uint64_t counters[4]) override { std::fill(counters, counters + 4, 0); }
    int GetFailure(PCE_ADAPTER_FAILURE* out) override
    {
        std::lock_guard<std::mutex> guard(m_failureLock);
        if (out == nullptr || m_failure.empty())
            return 1;
        out->accessDenied = 0;
        out->noMemory = m_failureNoMemory;
        const size_t n = std::min(m_failure.size(), sizeof out->text / sizeof out->text[0] - 1);
        std::copy(m_failure.begin(), m_failure.begin() + static_cast<std::ptrdiff_t>(n), out->text);
        out->text[n] = u'\0';
        return 0;
    }

    // One batch, as a receive thread hands it over.
    void Deliver(BV_PACKET* const* packets, int count)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& pair : m_callbacks)
            pair.first->OnReceiveBegin(pair.second);
        for (int i = 0; i < count; ++i) {
            packets[i]->adapterIndex = m_index & 0x0F;
            for (const auto& pair : m_callbacks)
                pair.first->OnAdapterPacket(packets[i], pair.second);
        }
        for (const auto& pair : m_callbacks)
            pair.first->OnReceiveEnd(pair.second);
    }
    static constexpr int kRefuse = 1;
    static constexpr int kRefuseForMemory = 2;
    static constexpr int kRefuseSilently = 3;
    // 0 starts; kRefuse refuses, kRefuseForMemory as for want of memory,
    // kRefuseSilently without a word.
    void SetStartFailure(int fail)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_failStart = fail;
    }
    // Once closed, it no longer says why it failed, as when another driver
    // started it again meanwhile.
    void ForgetFailureAtClose(bool forget) { m_forgetFailureAtClose = forget; }
    // Reception ends by an error with these words: every driver started on
    // the adapter is told, as a receive thread tells them.
    void FailReception(const std::u16string& text)
    {
        SetFailure(text);
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& pair : m_callbacks)
            pair.first->OnReceiveFailed(pair.second);
    }
    // The next start's reception fails at once, while the start runs.
    void FailReceptionAtStart(const std::u16string& text)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_failAtStart = text;
    }
    int OpenCount() const { return m_openCount; }
    void SetStartDelay(int milliseconds) { m_startDelayMs = milliseconds; }
    // While held, a start waits (ten seconds at most), as a ring slow to open.
    void HoldStart(bool hold)
    {
        std::lock_guard<std::mutex> held(m_holdLock);
        m_holdStart = hold;
        m_holdChanged.notify_all();
    }
    // While hung, a start waits without end.
    void HangStart(bool hang)
    {
        std::lock_guard<std::mutex> held(m_holdLock);
        m_hangStart = hang;
        m_holdChanged.notify_all();
    }
    // While on, a start that made the adapter receive for its callback waits
    // before it returns, without end.
    void HoldAnswer(bool hold)
    {
        std::lock_guard<std::mutex> held(m_holdLock);
        m_holdAnswer = hold;
        m_holdChanged.notify_all();
    }
    // Whether a start waits so now.
    bool AnswerHeld()
    {
        std::lock_guard<std::mutex> held(m_holdLock);
        return m_answerHeld;
    }
    int64_t ReceivingSinceMs() const { return m_receivingSinceMs; }
    int StartedOn() const { return m_startedOn; }
    // While held, a stop waits (ten seconds at most), as a receive thread
    // slow to end.
    void HoldStop(bool hold)
    {
        std::lock_guard<std::mutex> held(m_holdLock);
        m_holdStop = hold;
        m_holdChanged.notify_all();
    }
    int StopsUnderWay()
    {
        std::lock_guard<std::mutex> held(m_holdLock);
        return m_stopsUnderWay;
    }
    int StopsEnded()
    {
        std::lock_guard<std::mutex> held(m_holdLock);
        return m_stopsEnded;
    }

private:
    static int64_t WallClockMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    void SetFailure(const std::u16string& text, int noMemory = 0)
    {
        std::lock_guard<std::mutex> guard(m_failureLock);
        m_failure = text;
        m_failureNoMemory = noMemory;
    }

    std::u16string m_id;
    uint8_t m_index;
    std::atomic<int> m_openCount{0};
    uint64_t m_lost = 0;
    int m_failStart = 0;
    std::atomic<bool> m_forgetFailureAtClose{false};
    std::atomic<int> m_startDelayMs{0};
    // Wall clock (ms since 1970) when its last start made it receive, set
    // once that start told its callback.
    std::atomic<int64_t> m_receivingSinceMs{0};
    // The system's number of the thread that last started it.
    std::atomic<int> m_startedOn{0};
    std::u16string m_failAtStart;
    // Apart from m_lock: a driver told of a failure asks for its words.
    std::mutex m_failureLock;
    std::u16string m_failure;
    int m_failureNoMemory = 0;
    std::mutex m_lock;
    std::vector<std::pair<IPCEAdapterCallback*, void*>> m_callbacks;
    std::mutex m_holdLock;
    std::condition_variable m_holdChanged;
    bool m_holdStart = false;
    bool m_hangStart = false;
    bool m_holdStop = false;
    bool m_holdAnswer = false;
    bool m_answerHeld = false;
    int m_stopsUnderWay = 0;
    int m_stopsEnded = 0;
};

const BVDOM_IFMAP_ENTRY kInterfaces[] = {{&IID_CPCEAdapterModule, 0, u"CPCEAdapterModule"}, {nullptr, 0, nullptr}};
const _DOM_IFMAP kInterfaceMap = {nullptr, 0, kInterfaces};

// A module going waits while the test holds it.
struct ModuleGoing {
    std::mutex lock;
    std::condition_variable changed;
    bool hold = false;
    int underWay = 0;
};

ModuleGoing& moduleGoing()
{
    static ModuleGoing going;
    return going;
}

class FakeModule : public CBVObjectImplT<CPCEAdapterModule, CBVMultiThreadModel> {
public:
    ~FakeModule() override
    {
        {
            ModuleGoing& going = moduleGoing();
            std::unique_lock<std::mutex> lock(going.lock);
            ++going.underWay;
            going.changed.notify_all();
            going.changed.wait(lock, [&going] { return !going.hold; });
            --going.underWay;
        }
        for (auto& entry : m_adapters)
            entry.second->Release();
    }
    BVRESULT QueryInterface(const GUID& iid, void** out) override
    {
        return _DomInternalQueryInterface(&kInterfaceMap, iid, static_cast<CPCEAdapterModule*>(this), out);
    }
    const char16_t* GetDisplayName() override { return u"Fake"; }
    int EnumAdapters(std::vector<ADAPTER_INFO*>&) override { return 0; }
    CPCEAdapter* CreateAdapter(const char16_t* id) override
    {
        std::u16string text = id != nullptr ? id : u"";
        if (text.rfind(u"fake://", 0) != 0 || text.size() == 7)
            return nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_adapters.find(text);
        if (found == m_adapters.end()) {
            uint8_t index = static_cast<uint8_t>(std::stoi(std::string(text.begin() + 7, text.end())));
            found = m_adapters.emplace(text, new FakeAdapter(text, index)).first;
        }
        found->second->AddRef();
        return found->second;
    }

private:
    std::mutex m_lock;
    std::map<std::u16string, FakeAdapter*> m_adapters;  // one reference each
};

BVRESULT CreateFakeModule(CBVObject** out)
{
    if (out == nullptr)
        return DOM_E_INVALIDARG;
    *out = static_cast<CPCEAdapterModule*>(new (std::nothrow) FakeModule);
    return *out != nullptr ? BV_OK : DOM_E_CREATEFAILED;
}

} // namespace

BVDOM_MODULE_EXPORT
{
    if (version != BVDOM_MODULE_VERSION || kind != BVDOM_KIND_CAPTURE)
        return 1;
    return registrar->RegisterClass(u"FakeModule", CreateFakeModule, &kInterfaceMap, nullptr, nullptr) == BV_OK ? 0 : 1;
}

BV_EXTERN_C BV_EXPORT void FakePce_Deliver(CPCEAdapter* adapter, BV_PACKET* const* packets, int count)
{
    static_cast<FakeAdapter*>(adapter)->Deliver(packets, count);
}

BV_EXTERN_C BV_EXPORT void FakePce_SetStartFailure(CPCEAdapter* adapter, int fail)
{
    static_cast<FakeAdapter*>(adapter)->SetStartFailure(fail);
}

BV_EXTERN_C BV_EXPORT void FakePce_ForgetFailureAtClose(CPCEAdapter* adapter, int forget)
{
    static_cast<FakeAdapter*>(adapter)->ForgetFailureAtClose(forget != 0);
}

BV_EXTERN_C BV_EXPORT int FakePce_OpenCount(CPCEAdapter* adapter) { return static_cast<FakeAdapter*>(adapter)->OpenCount(); }

BV_EXTERN_C BV_EXPORT void FakePce_FailReception(CPCEAdapter* adapter, const char16_t* text)
{
    static_cast<FakeAdapter*>(adapter)->FailReception(text);
}

BV_EXTERN_C BV_EXPORT void FakePce_FailReceptionAtStart(CPCEAdapter* adapter, const char16_t* text)
{
    static_cast<FakeAdapter*>(adapter)->FailReceptionAtStart(text);
}

BV_EXTERN_C BV_EXPORT void FakePce_SetStartDelay(CPCEAdapter* adapter, int milliseconds)
{
    static_cast<FakeAdapter*>(adapter)->SetStartDelay(milliseconds);
}

BV_EXTERN_C BV_EXPORT int64_t FakePce_ReceivingSince(CPCEAdapter* adapter)
{
    return static_cast<FakeAdapter*>(adapter)->ReceivingSinceMs();
}

BV_EXTERN_C BV_EXPORT int FakePce_StartedOn(CPCEAdapter* adapter)
{
    return static_cast<FakeAdapter*>(adapter)->StartedOn();
}

BV_EXTERN_C BV_EXPORT void FakePce_HoldStart(CPCEAdapter* adapter, int hold)
{
    static_cast<FakeAdapter*>(adapter)->HoldStart(hold != 0);
}

BV_EXTERN_C BV_EXPORT void FakePce_HangStart(CPCEAdapter* adapter, int hang)
{
    static_cast<FakeAdapter*>(adapter)->HangStart(hang != 0);
}

BV_EXTERN_C BV_EXPORT void FakePce_HoldAnswer(CPCEAdapter* adapter, int hold)
{
    static_cast<FakeAdapter*>(adapter)->HoldAnswer(hold != 0);
}

BV_EXTERN_C BV_EXPORT int FakePce_AnswerHeld(CPCEAdapter* adapter)
{
    return static_cast<FakeAdapter*>(adapter)->AnswerHeld() ? 1 : 0;
}

BV_EXTERN_C BV_EXPORT void FakePce_HoldStop(CPCEAdapter* adapter, int hold)
{
    static_cast<FakeAdapter*>(adapter)->HoldStop(hold != 0);
}

BV_EXTERN_C BV_EXPORT int FakePce_StopsUnderWay(CPCEAdapter* adapter)
{
    return static_cast<FakeAdapter*>(adapter)->StopsUnderWay();
}

BV_EXTERN_C BV_EXPORT int FakePce_StopsEnded(CPCEAdapter* adapter)
{
    return static_cast<FakeAdapter*>(adapter)->StopsEnded();
}

BV_EXTERN_C BV_EXPORT void FakePce_HoldModuleGoing(int hold)
{
    ModuleGoing& going = moduleGoing();
    std::lock_guard<std::mutex> lock(going.lock);
    going.hold = hold != 0;
    going.changed.notify_all();
}

// Waits up to a few seconds for a module to be going; 1 when one is.
BV_EXTERN_C BV_EXPORT int FakePce_WaitModuleGoing()
{
    ModuleGoing& going = moduleGoing();
    std::unique_lock<std::mutex> lock(going.lock);
    return going.changed.wait_for(lock, std::chrono::seconds(10), [&going] { return going.underWay > 0; }) ? 1 : 0;
}
