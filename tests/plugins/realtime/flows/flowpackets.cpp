/*
 * Builds synthetic Ethernet frames from a PacketSpec and wraps them as recognised packet records
 * for the flow tests. frameBytes joins a fixed Ethernet header, an IPv4 or IPv6 header chosen by
 * the source address's protocol, a transport header and 'x' payload bytes. FlowPacket copies the
 * captured part of that frame into a zero-filled BV_PACKET record, runs the recogniser through one
 * shared context, and keeps a handle plus layer references. feed builds one such packet and passes
 * it to a sink's onPacket.
 */
#include "flowpackets.h"

#include <QHostAddress>
#include <QtEndian>

#include <cstring>

namespace flowtest {

namespace {

// Writes big-endian (network order): 0x1234 puts 0x12 at at and 0x34 at at+1, so bytes must
// already hold both positions.
void put16(QByteArray& bytes, int at, quint16 value)
{
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value & 0xff);
}

void put32(QByteArray& bytes, int at, quint32 value)
{
    put16(bytes, at, quint16(value >> 16));
    put16(bytes, at + 2, quint16(value & 0xffff));
}

QByteArray transportHeader(const PacketSpec& spec)
{
    switch (spec.transport) {
    case Transport::Tcp: {
        // tcpDataOffset counts 32-bit words, so 5 gives a 20-byte header; any option space past
        // byte 20 stays zero.
        QByteArray tcp(4 * spec.tcpDataOffset, 0);
        put16(tcp, 0, spec.sourcePort);
        put16(tcp, 2, spec.destinationPort);
        put32(tcp, 4, spec.sequence);
        put32(tcp, 8, spec.acknowledgement);
        tcp[12] = char(spec.tcpDataOffset << 4);
        tcp[13] = char(spec.tcpFlags);
        put16(tcp, 14, spec.window);
        return tcp;
    }
    case Transport::Udp: {
        QByteArray udp(8, 0);
        put16(udp, 0, spec.sourcePort);
        put16(udp, 2, spec.destinationPort);
        // UDP length covers the 8-byte header plus payload, e.g. a payload of 100 gives 108.
        put16(udp, 4, quint16(8 + spec.payload));
        return udp;
    }
    case Transport::Icmp:
        return QByteArray::fromHex("0800000000010001");
    }
    return QByteArray();
}

quint8 protocolNumber(Transport transport)
{
    switch (transport) {
    case Transport::Tcp:
        return 6;
    case Transport::Udp:
        return 17;
    case Transport::Icmp:
        return 1;
    }
    return 0;
}

// Created on the first call and reused for every packet; its items are read straight after each
// recognition, before the next packet overwrites them.
BVPRE_RECOGNISING_CONTEXT* context()
{
    static BVPRE_RECOGNISING_CONTEXT* const shared = BVPRE_CreateRecognisingContext();
    return shared;
}

} // namespace

QByteArray frameBytes(const PacketSpec& spec)
{
    const QHostAddress source(spec.source);
    const QHostAddress destination(spec.destination);
    const QByteArray upper = transportHeader(spec) + QByteArray(spec.payload, 'x');
    QByteArray frame = QByteArray::fromHex("020000000002020000000001");
    if (source.protocol() == QAbstractSocket::IPv4Protocol) {
        frame += QByteArray::fromHex("0800");
        QByteArray ip(20, 0);
        ip[0] = 0x45;
        // A non-negative ipv4TotalLength overrides the computed value so tests can declare lengths
        // that disagree with the frame; otherwise 20 + 20-byte TCP + 10 payload gives 50.
        put16(ip, 2, quint16(spec.ipv4TotalLength >= 0 ? spec.ipv4TotalLength : 20 + upper.size()));
        ip[8] = 64;
        ip[9] = char(protocolNumber(spec.transport));
        put32(ip, 12, source.toIPv4Address());
        put32(ip, 16, destination.toIPv4Address());
        frame += ip;
    } else {
        frame += QByteArray::fromHex("86dd");
        QByteArray ip(8, 0);
        ip[0] = 0x60;
        // IPv6 payload length leaves out the fixed 40-byte header, unlike the IPv4 total length.
        put16(ip, 4, quint16(upper.size()));
        // ICMP over IPv6 needs next header 58, not the IPv4 protocol number 1.
        ip[6] = char(spec.transport == Transport::Icmp ? 58 : protocolNumber(spec.transport));
        ip[7] = 64;
        const Q_IPV6ADDR from = source.toIPv6Address();
        const Q_IPV6ADDR to = destination.toIPv6Address();
        ip.append(reinterpret_cast<const char*>(from.c), 16);
        ip.append(reinterpret_cast<const char*>(to.c), 16);
        frame += ip;
    }
    return frame + upper;
}

FlowPacket::FlowPacket(const PacketSpec& spec) : m_handle(nullptr, false)
{
    const QByteArray frame = frameBytes(spec);
    // A non-negative captured is clamped to the frame size, e.g. 30 of a 64-byte frame keeps 30
    // bytes while originalLength stays 64; a negative value keeps the whole frame.
    const int captured = spec.captured >= 0 ? qMin(spec.captured, int(frame.size())) : int(frame.size());
    m_record.assign(BV_PACKET::ComputeRecordLength(0, false, false, size_t(captured), BV_PACKET::kMaxLayers), 0);
    auto* record = reinterpret_cast<BV_PACKET*>(m_record.data());
    record->recordLength = quint16(m_record.size());
    record->capturedLength = quint16(captured);
    record->originalLength = quint16(frame.size());
    record->medium = BV_PACKET_MEDIUM_ETHERNET;
    record->packetNumber = spec.number;
    record->timestamp = spec.time;
    std::memcpy(record->GetData(), frame.constData(), size_t(captured));
    // Layers are stored only when recognition succeeds; otherwise the layer area keeps its zero
    // fill.
    if (BVPRE_RecognisePacket(record->GetData(), record->capturedLength, BV_PACKET_MEDIUM_ETHERNET, context()))
        record->StoreLayers(context()->items, context()->itemCount);
    m_handle = QbvPacket(record, false);
    m_handle.layerRefs(&m_refs);
}

quint32 ipv4(const char* dotted)
{
    const quint32 value = QHostAddress(QString::fromLatin1(dotted)).toIPv4Address();
    // Returns the address in network byte order; a string that does not parse as IPv4 gives 0.
    return qToBigEndian(value);
}

void feed(QbvPacketSinkPluginInterface& receiver, const PacketSpec& spec)
{
    // packet is local, so the record and refs handed to onPacket exist only for the length of that
    // call.
    FlowPacket packet(spec);
    receiver.onPacket(packet.packet(), packet.refs());
}

} // namespace flowtest
