// Reads of the driver access library on a real veth pair: the batch a read
// fills and the packets a read hands over in place are the same packets,
// numbered alike, and a read ends where a batch of its size would be full;
// the adapter clock and the packets' stamps go by the boot clock.
#include "netns_fixture.h"

#include "bvnpdl.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

namespace {

using namespace pcetest;

constexpr uint16_t kPort = 5557;
constexpr uint32_t kFrameLength = 60;  // the fixture's UDP frame with an 18-byte payload
constexpr uint32_t kMaxRecordStride = (65535u + 27u) & ~3u;

struct Seen {
    uint64_t sequence;
    uint32_t frameLength;
    uint32_t capturedLength;
    uint32_t payload;  // the sender's number; 0 for a frame not of the test
};

// The sender's number when the frame is one of the test's UDP frames.
uint32_t PayloadNumber(const unsigned char* frame, uint32_t length)
{
    if (length < 46 || frame[12] != 0x08 || frame[13] != 0x00 || frame[23] != 17 ||
        (frame[36] << 8 | frame[37]) != kPort)
        return 0;
    return uint32_t(frame[42]) << 24 | uint32_t(frame[43]) << 16 | uint32_t(frame[44]) << 8 | frame[45];
}

// The capture end opened and receiving, with a ring for `bufferSpace` read
// bytes when not 0; null when it could not be.
BVNPD_HANDLE OpenReceiving(uint32_t filter, uint32_t bufferSpace = 0)
{
    BVNPD_HANDLE handle = MPR_OpenAdapterA(kCaptureInterface);
    if (handle == BVNPD_INVALID_HANDLE)
        return nullptr;
    MPR_SetReadTimeout(handle, 50);
    if (bufferSpace != 0)
        MPR_SetReadBufferSpace(handle, bufferSpace);
    W32N_REQUEST request{NDIS_REQUEST_SET, OID_GEN_CURRENT_PACKET_FILTER, &filter, sizeof filter, 0, 0};
    if (W32N_MakeNdisRequest(handle, &request, nullptr, 1) != 0) {
        MPR_CloseAdapter(handle);
        return nullptr;
    }
    return handle;
}

enum class Kind { Batch, InPlace };

// One read of either kind into `seen`; the packets it took, or -1 on error.
int ReadOnce(BVNPD_HANDLE handle, Kind kind, uint32_t batchBytes, std::vector<Seen>& seen, std::string& failure)
{
    if (kind == Kind::InPlace) {
        uint32_t count = 0;
        const size_t before = seen.size();
        auto handler = [](void* user, const BVNPD_PACKET_RECORD* record, const unsigned char* data) {
            static_cast<std::vector<Seen>*>(user)->push_back(
                {record->sequence, record->frameLength, record->capturedLength, PayloadNumber(data, record->capturedLength)});
        };
        if (MPR_ReadPackets(handle, batchBytes, handler, &seen, &count) != 0)
            return -1;
        if (count != seen.size() - before)
            failure += "count says " + std::to_string(count) + ", handed over " + std::to_string(seen.size() - before) + "\n";
        return static_cast<int>(count);
    }
    std::vector<unsigned char> batch(sizeof(BVNPD_BATCH_HEADER) + batchBytes);
    auto* header = reinterpret_cast<BVNPD_BATCH_HEADER*>(batch.data());
    header->bufferSize = static_cast<uint32_t>(batch.size());
    uint32_t bytes = 0;
    if (MPR_ReadPacketBuffer(handle, batch.data(), &bytes, nullptr, 1) != 0 || header->status != 0)
        return -1;
    size_t at = sizeof(BVNPD_BATCH_HEADER);
    for (uint32_t i = 0; i < header->packetCount; ++i) {
        BVNPD_PACKET_RECORD record;
        std::memcpy(&record, batch.data() + at, sizeof record);
        seen.push_back({record.sequence, record.frameLength, record.capturedLength,
                        PayloadNumber(batch.data() + at + sizeof record, record.capturedLength)});
        at += BVNPD_RecordStride(record.capturedLength);
    }
    if (at != bytes)
        failure += "records end at " + std::to_string(at) + ", the read says " + std::to_string(bytes) + "\n";
    return static_cast<int>(header->packetCount);
}

// Each test in a namespace of its own, skipped where capture is not allowed.
class NpdlRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = CaptureUnavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
        m_ns = std::make_unique<VethNamespace>();
        ASSERT_TRUE(m_ns->Ready());
    }

    std::string RunInside(const std::function<std::string()>& check) { return m_ns->RunInside(check); }

private:
    std::unique_ptr<VethNamespace> m_ns;
};

struct Case {
    const char* name;
    Kind kind;
    uint32_t batchBytes;
    int mostPerRead;  // packets one read may take at most (0: no bound checked)
};

TEST_F(NpdlRead, EveryPacketOnceInOrderAndReadsEndWhereTheBatchIsFull)
{
    const uint32_t stride = BVNPD_RecordStride(kFrameLength);
    const Case cases[] = {
        {"batch of 1 MiB", Kind::Batch, 1u << 20, 0},
        {"in place, 1 MiB", Kind::InPlace, 1u << 20, 0},
        // Room for three frames beyond one whole record: the fourth leaves
        // less than a record free and ends the read.
        {"small batch", Kind::Batch, kMaxRecordStride + 3 * stride, 4},
        {"in place, small batch", Kind::InPlace, kMaxRecordStride + 3 * stride, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string failure = RunInside([&c] {
            std::ostringstream out;
            BVNPD_HANDLE handle = OpenReceiving(NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_PROMISCUOUS);
            if (handle == nullptr)
                return std::string("reception did not start");
            constexpr int kSent = 40;
            const int sent = SendUdpFrames(kSent, 1, kPort);
            std::vector<Seen> seen;
            std::string problems;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            int ours = 0;
            while (ours < sent && std::chrono::steady_clock::now() < end) {
                const size_t before = seen.size();
                const int n = ReadOnce(handle, c.kind, c.batchBytes, seen, problems);
                if (n < 0) {
                    out << "a read failed\n";
                    break;
                }
                if (c.mostPerRead > 0 && n > c.mostPerRead)
                    out << "one read took " << n << " packets\n";
                for (size_t i = before; i < seen.size(); ++i)
                    ours += seen[i].payload != 0;
            }
            out << problems;
            if (sent != kSent || ours != kSent)
                out << "sent " << sent << ", read " << ours << " of " << kSent << "\n";
            uint32_t expected = 1;
            for (size_t i = 0; i < seen.size(); ++i) {
                if (i > 0 && seen[i].sequence != seen[i - 1].sequence + 1)
                    out << "sequence " << seen[i].sequence << " after " << seen[i - 1].sequence << "\n";
                if (seen[i].payload == 0)
                    continue;
                if (seen[i].payload != expected++)
                    out << "frame " << seen[i].payload << " where " << expected - 1 << " was due\n";
                if (seen[i].frameLength != kFrameLength || seen[i].capturedLength != kFrameLength)
                    out << "lengths " << seen[i].frameLength << "/" << seen[i].capturedLength << "\n";
            }
            if (!seen.empty() && seen[0].sequence != 1)
                out << "numbering starts at " << seen[0].sequence << "\n";
            MPR_CloseAdapter(handle);
            return out.str();
        });
        EXPECT_EQ(failure, "");
    }
}

// Microseconds on the clock.
uint64_t Now(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

constexpr char kNoTimeNamespace[] = "no time namespace: ";

// Runs check in a child of a new time namespace whose boot clock is an hour
// ahead of its monotonic clock, as after an hour's suspend; its report, or
// kNoTimeNamespace and why.
std::string AfterAnHoursSuspend(const std::function<std::string()>& check)
{
    if (unshare(CLONE_NEWTIME) != 0)
        return kNoTimeNamespace + std::string(strerror(errno));
    const int offsets = open("/proc/self/timens_offsets", O_WRONLY | O_CLOEXEC);
    const char hour[] = "boottime 3600 0\n";
    const bool set = offsets >= 0 && write(offsets, hour, sizeof hour - 1) == ssize_t(sizeof hour - 1);
    if (offsets >= 0)
        close(offsets);
    if (!set)
        return kNoTimeNamespace + std::string(strerror(errno));
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string report = check();
        const ssize_t written = write(fds[1], report.data(), report.size());
        (void)written;
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        report += "the check did not end\n";
    return report;
}

// The adapter clock and the packets' stamps count a suspend: after an
// hour's suspend they read the boot clock, an hour past the monotonic one,
// so that a run's packets and its end (which the capture control takes on
// the boot clock) agree.
TEST_F(NpdlRead, ClockAndStampsGoByTheBootClock)
{
    const std::string failure = RunInside([] {
        return AfterAnHoursSuspend([] {
            std::ostringstream out;
            constexpr uint64_t kHalfHour = 1800u * 1000000u;
            if (Now(CLOCK_BOOTTIME) < Now(CLOCK_MONOTONIC) + kHalfHour)
                return std::string("the boot clock is not an hour ahead\n");
            BVNPD_HANDLE handle = OpenReceiving(NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_PROMISCUOUS);
            if (handle == nullptr)
                return std::string("reception did not start");
            W32N_TIMESTAMP_INFO info{};
            const uint64_t asked = Now(CLOCK_BOOTTIME);
            const bool told = W32N_GetTimestampInformation(handle, &info) != 0;
            const uint64_t answered = Now(CLOCK_BOOTTIME);
            if (!told || info.frequency != 1000000u || info.counter < asked || info.counter > answered)
                out << "the adapter clock read " << info.counter << " (" << info.frequency << " a second) between "
                    << asked << " and " << answered << " on the boot clock\n";
            // The kernel stamps on the wall clock, to the microsecond: the
            // boot clock is sampled against it around each read.
            constexpr uint64_t kSampling = 2000;
            const uint64_t sent = Now(CLOCK_BOOTTIME);
            constexpr int kSent = 3;
            SendUdpFrames(kSent, 1, kPort);
            std::vector<uint64_t> stamps;
            auto handler = [](void* user, const BVNPD_PACKET_RECORD* record, const unsigned char* data) {
                if (PayloadNumber(data, record->capturedLength) != 0)
                    static_cast<std::vector<uint64_t>*>(user)->push_back(record->timestamp);
            };
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (stamps.size() < size_t(kSent) && std::chrono::steady_clock::now() < end) {
                uint32_t count = 0;
                if (MPR_ReadPackets(handle, 1u << 20, handler, &stamps, &count) != 0)
                    break;
            }
            const uint64_t read = Now(CLOCK_BOOTTIME);
            if (stamps.size() != size_t(kSent))
                out << "read " << stamps.size() << " of " << kSent << " frames\n";
            for (uint64_t stamp : stamps) {
                if (stamp + kSampling < sent || stamp > read + kSampling)
                    out << "a packet stamped " << stamp << ", sent at " << sent << " and read by " << read
                        << " on the boot clock\n";
            }
            MPR_CloseAdapter(handle);
            return out.str();
        });
    });
    if (failure.rfind(kNoTimeNamespace, 0) == 0)
        GTEST_SKIP() << failure;
    EXPECT_EQ(failure, "");
}

// Keeps the stamp of each of the test's frames a read hands over, by number.
void KeepStamp(void* user, const BVNPD_PACKET_RECORD* record, const unsigned char* data)
{
    const uint32_t number = PayloadNumber(data, record->capturedLength);
    auto& stamps = *static_cast<std::vector<uint64_t>*>(user);
    if (number != 0 && number <= stamps.size())
        stamps[number - 1] = record->timestamp;
}

// Reads until every one of the frames numbered 1..stamps.size() came, for at
// most ten seconds; whether they did.
bool ReadStamps(BVNPD_HANDLE handle, std::vector<uint64_t>& stamps)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::find(stamps.begin(), stamps.end(), 0) != stamps.end()) {
        if (std::chrono::steady_clock::now() >= end || MPR_ReadPacketsNow(handle, 1u << 20, KeepStamp, &stamps, nullptr, 100) != 0)
            return false;
    }
    return true;
}

// Every ring of one interface, each opened and first read at a time of its
// own, stamps a frame alike (the system's time for it, turned to the boot
// clock by one offset), bursts sharing a microsecond included: a reception
// taking over from another tells the frames the other handed on by their
// times, and a ring whose times came out later than the other's would hand
// the other's last frames on once more.
TEST_F(NpdlRead, EveryRingOfAnInterfaceStampsAFrameAlike)
{
    const std::string failure = RunInside([] {
        std::ostringstream out;
        constexpr int kRings = 24;
        constexpr uint32_t kSent = 2000;
        FrameSender sender(kPort);
        std::vector<BVNPD_HANDLE> rings;
        uint32_t number = kSent;
        for (int i = 0; i < kRings; ++i) {
            BVNPD_HANDLE ring = OpenReceiving(NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_PROMISCUOUS, 256 * 1024);
            if (ring == nullptr)
                return out.str() + "reception did not start\n";
            rings.push_back(ring);
            // Its first read, as a reception in progress had long before.
            std::vector<uint64_t> first(++number, 0);
            sender.Send(1, number);
            std::fill(first.begin(), first.end() - 1, 1);
            if (!ReadStamps(ring, first))
                out << "ring " << i << " read nothing on its own\n";
        }
        // Each block the system handed over holds a ring's room however few
        // frames it holds: the rings are read empty before the burst.
        for (BVNPD_HANDLE ring : rings) {
            auto ignore = [](void*, const BVNPD_PACKET_RECORD*, const unsigned char*) {};
            for (uint32_t count = 1; count != 0;)
                MPR_ReadPacketsNow(ring, 1u << 20, ignore, nullptr, &count, 100);
        }
        std::vector<std::vector<uint64_t>> stamps(rings.size(), std::vector<uint64_t>(kSent, 0));
        for (uint32_t sent = 0; sent < kSent; sent += 16)
            sender.Send(16, sent + 1);
        for (size_t i = 0; i < rings.size(); ++i) {
            if (!ReadStamps(rings[i], stamps[i]))
                out << "ring " << i << " missed frames\n";
            size_t differ = 0;
            for (uint32_t n = 0; n < kSent; ++n)
                differ += stamps[i][n] != stamps[0][n];
            if (differ != 0)
                out << "ring " << i << " stamped " << differ << " of " << kSent << " frames apart from ring 0\n";
            MPR_CloseAdapter(rings[i]);
        }
        return out.str();
    });
    EXPECT_EQ(failure, "");
}

// A read of what the ring holds waits for nothing when it holds nothing,
// whatever the read time-out, and takes the frames once the system handed
// them over; the last number given out counts in what the system dropped
// of a ring too small for a burst, so that every frame offered is read or
// counted.
TEST_F(NpdlRead, ReadNowAndTheLastNumberGivenOut)
{
    const std::string failure = RunInside([] {
        std::ostringstream out;
        BVNPD_HANDLE handle = OpenReceiving(NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_PROMISCUOUS, 256 * 1024);
        if (handle == nullptr)
            return std::string("reception did not start");
        auto count = [](void* user, const BVNPD_PACKET_RECORD*, const unsigned char*) { ++*static_cast<uint32_t*>(user); };
        uint32_t read = 0;
        uint32_t handed = 0;
        const auto asked = std::chrono::steady_clock::now();
        if (MPR_ReadPacketsNow(handle, 1u << 20, count, &read, &handed, 0) != 0 || read != 0 || handed != 0)
            out << "an empty ring gave " << read << " frames\n";
        // A read in place waits for the first frame without a bound.
        if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(5))
            out << "a read of an empty ring waited\n";
        constexpr int kSent = 20000;
        if (SendUdpFrames(kSent, 1, kPort) != kSent)
            out << "the burst was not sent whole\n";
        for (uint32_t before = ~0u; read != before;) {
            before = read;
            if (MPR_ReadPacketsNow(handle, 1u << 20, count, &read, nullptr, 500) != 0)
                out << "a read failed\n";
        }
        uint64_t last = 0;
        if (MPR_GetLastSequence(handle, &last) != 1)
            out << "no last number\n";
        if (read >= uint32_t(kSent))
            out << "a ring of 1 MiB held the whole burst: nothing was dropped\n";
        if (last != uint64_t(kSent))
            out << "the last number " << last << " for " << kSent << " frames offered, " << read << " read\n";
        MPR_CloseAdapter(handle);
        return out.str();
    });
    EXPECT_EQ(failure, "");
}

// A read refuses a batch that cannot hold one whole record, and leaves the
// batch's status alone.
TEST_F(NpdlRead, TooSmallBatchIsRefused)
{
    const std::string failure = RunInside([] {
        std::ostringstream out;
        BVNPD_HANDLE handle = OpenReceiving(NDIS_PACKET_TYPE_DIRECTED);
        if (handle == nullptr)
            return std::string("reception did not start");
        std::vector<unsigned char> batch(sizeof(BVNPD_BATCH_HEADER) + kMaxRecordStride - 4);
        auto* header = reinterpret_cast<BVNPD_BATCH_HEADER*>(batch.data());
        header->bufferSize = static_cast<uint32_t>(batch.size());
        header->status = 7;
        uint32_t bytes = 1;
        if (MPR_ReadPacketBuffer(handle, batch.data(), &bytes, nullptr, 1) != BVNPD_ERROR_INVALID_PARAMETER)
            out << "a batch too small was read into\n";
        if (header->status != 7 || bytes != 0 || header->packetCount != 0)
            out << "status " << header->status << ", bytes " << bytes << "\n";
        auto ignore = [](void*, const BVNPD_PACKET_RECORD*, const unsigned char*) {};
        if (MPR_ReadPackets(handle, kMaxRecordStride - 4, ignore, nullptr, nullptr) != BVNPD_ERROR_INVALID_PARAMETER)
            out << "a read in place for a batch too small went ahead\n";
        MPR_CloseAdapter(handle);
        return out.str();
    });
    EXPECT_EQ(failure, "");
}

} // namespace
