// Arbitrary bytes as one Ethernet frame handed to the flow tables' header
// reading. Byte 0 and 1: how much longer the frame was on the wire; byte 2:
// 0 takes the layers recognition finds, anything else takes four layer
// offsets (IPv4, IPv6, TCP, UDP; 0xFFFF none) from bytes 3 to 10, so that
// layers that start anywhere, up to the frame's end, are read too. The
// frame is kept apart from the record at its exact length, so that a read
// past it is caught.
#include "bvpre.h"
#include "flowpacketheaders.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

BVPRE_RECOGNISING_CONTEXT* Context()
{
    static BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    return context;
}

constexpr size_t kHeader = 11;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader || size - kHeader > 65535)
        return 0;
    std::vector<unsigned char> frame(data + kHeader, data + size);
    const size_t captured = frame.size();
    const size_t wire = captured + (size_t(data[0] | (data[1] << 8)) % 2048);

    std::vector<unsigned char> bytes(BV_PACKET::ComputeRecordLength(0, false, true, captured, BV_PACKET::kMaxLayers));
    auto* record = reinterpret_cast<BV_PACKET*>(bytes.data());
    record->recordLength = static_cast<uint16_t>(bytes.size());
    record->capturedLength = static_cast<uint16_t>(captured);
    record->originalLength = static_cast<uint16_t>(wire > 65535 ? 65535 : wire);
    record->medium = BV_PACKET_MEDIUM_ETHERNET;
    static unsigned char none = 0;
    const unsigned char* start = frame.empty() ? &none : frame.data();
    record->SetDataPointer(start);

    FlowPacketLayers layers{};
    if (data[2] == 0) {
        BVPRE_RECOGNISING_CONTEXT* context = Context();
        if (BVPRE_RecognisePacket(start, static_cast<unsigned short>(captured), BV_PACKET_MEDIUM_ETHERNET, context))
            record->StoreLayers(context->items, context->itemCount);
        layers = {record->FindLayer(14), record->FindLayer(15), record->FindLayer(600), record->FindLayer(700)};
    } else {
        const unsigned char** slots[] = {&layers.ipv4, &layers.ipv6, &layers.tcp, &layers.udp};
        for (int i = 0; i < 4; ++i) {
            const size_t offset = size_t(data[3 + 2 * i] | (data[4 + 2 * i] << 8));
            *slots[i] = offset <= captured ? start + offset : nullptr;
        }
    }

    TcpSegmentFacts facts;
    if (ReadTcpSegment(record, layers, &facts)) {
        if (facts.payloadLength < 0 || facts.payloadLength > kTcpMaxPayload)
            std::abort();
    }
    uint32_t source = 0;
    uint32_t destination = 0;
    ReadIpv4Addresses(record, layers.ipv4, &source, &destination);
    uint16_t from = 0;
    uint16_t to = 0;
    ReadPorts(record, layers.tcp, &from, &to);
    ReadPorts(record, layers.udp, &from, &to);
    return 0;
}
