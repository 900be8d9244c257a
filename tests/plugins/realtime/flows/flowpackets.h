// Captured packets as the fan-out hands them to the flow tables: a frame
// built from its parts, recognised by the recognition engine, in a record
// with its layer references.
#pragma once

#include "PacketInterfaces.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace flowtest {

enum class Transport { Tcp, Udp, Icmp };

struct PacketSpec {
    QString source = QStringLiteral("10.0.0.1"); // IPv4 dotted or IPv6 text
    QString destination = QStringLiteral("10.0.0.2");
    quint16 sourcePort = 40000;
    quint16 destinationPort = 80;
    Transport transport = Transport::Tcp;
    quint8 tcpFlags = 0x10;
    quint32 sequence = 1000;
    quint32 acknowledgement = 0;
    quint16 window = 0x2000;
    int payload = 0;
    quint64 time = 1700000000000000ull; // microseconds since 1970
    quint64 number = 1;
    // -1: the right IPv4 total length; otherwise this value.
    int ipv4TotalLength = -1;
    int tcpDataOffset = 5;
    // -1: the whole frame captured; otherwise only its first bytes.
    int captured = -1;
};

// One record with its handle and layer references; valid while it lives.
class FlowPacket {
public:
    explicit FlowPacket(const PacketSpec& spec);
    FlowPacket(const FlowPacket&) = delete;
    FlowPacket& operator=(const FlowPacket&) = delete;

    QbvPacket& packet() { return m_handle; }
    const PacketLayerRefs* refs() const { return &m_refs; }

private:
    std::vector<unsigned char> m_record;
    QbvPacket m_handle;
    PacketLayerRefs m_refs;
};

// The whole frame, built from its description.
QByteArray frameBytes(const PacketSpec& spec);

// An IPv4 address as it stands in the packet (first octet lowest).
quint32 ipv4(const char* dotted);

// Hands the packet to the receiver.
void feed(QbvPacketSinkPluginInterface& receiver, const PacketSpec& spec);

} // namespace flowtest
