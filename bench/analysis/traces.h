// Recognised packet records in batches for the analysis benchmarks, filled
// from a trace: the shared real-looking mix of bench/mix, or a flood in
// which every packet is a SYN of a pair never seen before. Packets are built
// and recognised outside the timed parts.
#pragma once

#include "../mix/traffic_mix.h"

#include "PacketInterfaces.h"
#include "bvpre.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace benchtraces {

constexpr size_t kBatch = 4096;
constexpr size_t kCaptured = 128; // bytes of each frame kept, as with a snap length

inline void put16(unsigned char* p, quint16 v)
{
    p[0] = quint8(v >> 8);
    p[1] = quint8(v);
}

inline void put32(unsigned char* p, quint32 v)
{
    put16(p, quint16(v >> 16));
    put16(p + 2, quint16(v));
}

// A batch of recognised records with their layer references.
class Batch {
public:
    Batch() : m_context(BVPRE_CreateRecognisingContext())
    {
        m_stride = BV_PACKET::ComputeRecordLength(0, false, false, kCaptured, BV_PACKET::kMaxLayers);
        m_bytes.resize(m_stride * kBatch);
        m_refs.resize(kBatch);
        m_handles.reserve(kBatch);
        for (size_t i = 0; i < kBatch; ++i)
            m_handles.emplace_back(record(i), false);
    }
    ~Batch() { BVPRE_FreeRecognisingContext(m_context); }

    void set(size_t slot, const unsigned char* frame, size_t wire, quint64 time, quint64 number)
    {
        const size_t captured = std::min(wire, kCaptured);
        auto* record = reinterpret_cast<BV_PACKET*>(&m_bytes[slot * m_stride]);
        std::memset(record, 0, m_stride);
        record->recordLength = quint16(m_stride);
        record->capturedLength = quint16(captured);
        record->originalLength = quint16(wire);
        record->medium = BV_PACKET_MEDIUM_ETHERNET;
        record->packetNumber = number;
        record->timestamp = time;
        std::memcpy(record->GetData(), frame, captured);
        if (BVPRE_RecognisePacket(record->GetData(), quint16(captured), BV_PACKET_MEDIUM_ETHERNET, m_context))
            record->StoreLayers(m_context->items, m_context->itemCount);
        m_handles[slot].layerRefs(&m_refs[slot]);
    }

    BV_PACKET* record(size_t slot) { return reinterpret_cast<BV_PACKET*>(&m_bytes[slot * m_stride]); }
    QbvPacket& handle(size_t slot) { return m_handles[slot]; }
    const PacketLayerRefs* refs(size_t slot) const { return &m_refs[slot]; }

private:
    BVPRE_RECOGNISING_CONTEXT* m_context;
    size_t m_stride;
    std::vector<unsigned char> m_bytes;
    std::vector<PacketLayerRefs> m_refs;
    std::vector<QbvPacket> m_handles;
};

// The shared real-looking traffic.
class MixTrace {
public:
    explicit MixTrace(quint32 seed) : m_mix(benchmix::kDefaultSeed + seed) {}

    void fill(Batch& batch, size_t slot, quint64 number)
    {
        uint64_t time = 0;
        m_mix.Next(m_frame, &time);
        batch.set(slot, m_frame.data(), m_frame.size(), time, number);
    }

private:
    benchmix::TrafficMix m_mix;
    std::vector<uint8_t> m_frame;
};

// Every packet a SYN of a pair never seen before.
class FloodTrace {
public:
    explicit FloodTrace(quint32 seed) : m_random(seed) {}

    void fill(Batch& batch, size_t slot, quint64 number)
    {
        m_time += 1;
        // The counter walks a bijection of 32-bit values: no pair repeats.
        const quint32 n = ++m_counter * 2654435761u;
        unsigned char frame[54] = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x08, 0x00};
        unsigned char* ip = frame + 14;
        ip[0] = 0x45;
        put16(ip + 2, 40);
        ip[8] = 64;
        ip[9] = 6;
        put32(ip + 12, 0x0a000000u | (n >> 8));
        put32(ip + 16, 0xc0a80000u | (m_random() & 0xffff));
        unsigned char* tcp = ip + 20;
        put16(tcp, quint16(1024 + (n & 0xff) * 200 + m_random() % 200));
        put16(tcp + 2, 80);
        put32(tcp + 4, m_random());
        tcp[12] = 0x50;
        tcp[13] = 0x02;
        put16(tcp + 14, 0xffff);
        batch.set(slot, frame, sizeof(frame), m_time, number);
    }

private:
    std::mt19937 m_random;
    quint32 m_counter = 0;
    quint64 m_time = 1700000000000000ull;
};

inline long statusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0)
            return std::atol(line.c_str() + length + 1);
    }
    return -1;
}

} // namespace benchtraces
