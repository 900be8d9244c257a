// Frames for the diagnosis tests and benchmarks, recognised by the real
// recognition engine into packet records as capture delivers them, and
// handed to a receiver with their layer references.
#pragma once

#include "PacketInterfaces.h"
#include "bvpre.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace diagframes {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& out, unsigned value)
{
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

// Addresses as numbers: 0x0A000001 is 10.0.0.1; MACs 0x02000000000A is
// 02:00:00:00:00:0a.
inline void putAddress(Bytes& out, uint32_t address)
{
    put16(out, address >> 16);
    put16(out, address & 0xFFFF);
}

inline void putMac(Bytes& out, uint64_t mac)
{
    for (int shift = 40; shift >= 0; shift -= 8)
        out.push_back(uint8_t(mac >> shift));
}

inline Bytes ethernet(uint64_t destination, uint64_t source, unsigned type)
{
    Bytes out;
    putMac(out, destination);
    putMac(out, source);
    put16(out, type);
    return out;
}

// An ARP message in an Ethernet frame padded to 60 bytes.
inline Bytes arpFrame(unsigned operation, uint64_t senderMac, uint32_t senderIp, uint64_t targetMac, uint32_t targetIp,
                      int hardwareLength = 6, int protocolLength = 4)
{
    Bytes out = ethernet(operation == 1 ? 0xFFFFFFFFFFFFull : targetMac, senderMac, 0x0806);
    put16(out, 1);
    put16(out, 0x0800);
    out.push_back(uint8_t(hardwareLength));
    out.push_back(uint8_t(protocolLength));
    put16(out, operation);
    putMac(out, senderMac);
    putAddress(out, senderIp);
    putMac(out, targetMac);
    putAddress(out, targetIp);
    out.resize(std::max<size_t>(out.size(), 60), 0);
    return out;
}

inline Bytes ipv4Header(uint32_t source, uint32_t destination, int ttl, int protocol, size_t payload)
{
    Bytes out;
    out.push_back(0x45);
    out.push_back(0);
    put16(out, unsigned(20 + payload));
    put16(out, 0x1234);
    put16(out, 0);
    out.push_back(uint8_t(ttl));
    out.push_back(uint8_t(protocol));
    put16(out, 0);
    putAddress(out, source);
    putAddress(out, destination);
    return out;
}

inline Bytes append(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// UDP datagram (ports 40000 -> 53) of `payload` zero bytes.
inline Bytes udpFrame(uint32_t source, uint32_t destination, int ttl, size_t payload = 32)
{
    Bytes udp;
    put16(udp, 40000);
    put16(udp, 53);
    put16(udp, unsigned(8 + payload));
    put16(udp, 0);
    udp.resize(udp.size() + payload, 0);
    return append(append(ethernet(0x020000000002ull, 0x020000000001ull, 0x0800),
                         ipv4Header(source, destination, ttl, 17, udp.size())),
                  udp);
}

// An ICMP error message quoting the header of a UDP datagram from
// `destination` to `quotedDestination`.
inline Bytes icmpErrorFrame(uint32_t source, uint32_t destination, int ttl, int type, int code,
                            uint32_t quotedDestination)
{
    Bytes icmp = {uint8_t(type), uint8_t(code), 0, 0, 0, 0, 0, 0};
    icmp = append(icmp, ipv4Header(destination, quotedDestination, 1, 17, 8));
    icmp.resize(icmp.size() + 8, 0);
    return append(append(ethernet(0x020000000002ull, 0x020000000001ull, 0x0800),
                         ipv4Header(source, destination, ttl, 1, icmp.size())),
                  icmp);
}

// One packet record with its frame inline, as capture hands it over.
// `captured` below the frame's length cuts the capture short (the wire
// length stays the frame's).
class Packet {
public:
    Packet(const Bytes& frame, uint64_t timestamp, size_t captured = SIZE_MAX)
    {
        const size_t kept = std::min(captured, frame.size());
        BV_PACKET_LAYER layers[BVPRE_CONTEXT_ITEM_CAPACITY];
        unsigned count = 0;
        BVPRE_RECOGNISING_CONTEXT* context = context_();
        if (BVPRE_RecognisePacket(frame.data(), static_cast<unsigned short>(kept), BV_PACKET_MEDIUM_ETHERNET,
                                  context)) {
            count = std::min<unsigned>(context->itemCount, BV_PACKET::kMaxLayers);
            std::copy(context->items, context->items + count, layers);
        }
        m_bytes.resize(BV_PACKET::ComputeRecordLength(0, false, false, kept, count));
        auto* record = reinterpret_cast<BV_PACKET*>(m_bytes.data());
        record->recordLength = static_cast<uint16_t>(m_bytes.size());
        record->capturedLength = static_cast<uint16_t>(kept);
        record->originalLength = static_cast<uint16_t>(frame.size());
        record->medium = BV_PACKET_MEDIUM_ETHERNET;
        record->timestamp = timestamp;
        std::memcpy(record->GetData(), frame.data(), kept);
        record->StoreLayers(layers, count);
    }

    BV_PACKET* record() { return reinterpret_cast<BV_PACKET*>(m_bytes.data()); }

    // Calls fn(handle, refs) as the core plug-in's fan-out calls a receiver.
    template <class Fn>
    void visit(Fn fn)
    {
        QbvPacket handle(record(), false);
        PacketLayerRefs refs;
        handle.layerRefs(&refs);
        fn(handle, &refs);
    }

    template <class Receiver>
    void deliver(Receiver* receiver)
    {
        visit([receiver](QbvPacket& handle, const PacketLayerRefs* refs) { receiver->onPacket(handle, refs); });
    }

private:
    static BVPRE_RECOGNISING_CONTEXT* context_()
    {
        // One per thread, freed when its thread ends.
        static thread_local std::unique_ptr<BVPRE_RECOGNISING_CONTEXT, int (*)(BVPRE_RECOGNISING_CONTEXT*)> context(
            BVPRE_CreateRecognisingContext(), BVPRE_FreeRecognisingContext);
        return context.get();
    }

    std::vector<uint8_t> m_bytes;
};

} // namespace diagframes
