// A network namespace with a veth pair, made for one test and always
// removed; and a forked child that runs a check inside it and reports back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pcetest {

// Addresses of the pair, inside the namespace only.
constexpr const char* kCaptureAddress = "203.0.113.1";
constexpr const char* kPeerAddress = "203.0.113.2";
constexpr const char* kAbsentAddress = "203.0.113.99";
constexpr const char* kCaptureInterface = "pcecap0";
constexpr const char* kPeerInterface = "pcepeer0";

class VethNamespace {
public:
    VethNamespace();
    ~VethNamespace();
    VethNamespace(const VethNamespace&) = delete;
    VethNamespace& operator=(const VethNamespace&) = delete;

    bool Ready() const { return m_ready; }
    const std::string& Name() const { return m_name; }

    // Runs `check` in a child process that has entered the namespace (with
    // its own /sys); the text it returns is empty on success, else the
    // failures. A child that dies or hangs past `seconds` is a failure too.
    std::string RunInside(const std::function<std::string()>& check, int seconds = 60) const;

private:
    std::string m_name;
    bool m_ready = false;
};

// Why capture tests cannot run here, or empty.
std::string CaptureUnavailable();

// UDP frames from the peer end to an address on no host, through one raw
// socket kept open.
class FrameSender {
public:
    explicit FrameSender(uint16_t port, size_t payloadLength = 18);
    ~FrameSender();
    FrameSender(const FrameSender&) = delete;
    FrameSender& operator=(const FrameSender&) = delete;

    // Sends `count` frames whose payload starts with a 32-bit sequence
    // number from `first`; returns the frames sent.
    int Send(int count, uint32_t first);
    // Sends one frame with `tags` stacked 802.1Q tags before its IPv4 header.
    int SendWithVlanTags(int tags);

private:
    int m_fd;
    std::string m_frame;
    alignas(8) unsigned char m_to[20] = {};  // sockaddr_ll
};

// Sends `count` UDP frames of `payloadLength` bytes (payload starts with a
// 32-bit sequence number from `first`) from the peer end to `port`.
// Returns the frames sent.
int SendUdpFrames(int count, uint32_t first, uint16_t port, size_t payloadLength = 18);

// Threads of this process named as a driver's or an adapter's capture
// threads are; not the openers, which every driver shares and the process
// keeps for the next start.
int CaptureThreadCount();

} // namespace pcetest
