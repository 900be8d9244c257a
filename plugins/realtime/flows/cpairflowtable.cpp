/*
 * Holds the out-of-line parts of the pair-flow base and its table helpers. offer hands each packet
 * to the client contexts bound to a flow, and the destructor unbinds those still left. A four-byte
 * hash and the per-table random seed complete the file.
 */
#include "cpairflowtable.h"

#include <QRandomGenerator>

CPairFlowImpl::~CPairFlowImpl()
{
    for (FlowBindContext* context : m_bindings)
        context->client()->unbindFlow(this, context);
}

// Every client is asked to bind on every packet, already bound or not. Without old or new
// bindings, the method returns false before any onFlowPacket call.
bool CPairFlowImpl::offer(const std::vector<FlowClientPluginInterface*>& clients, bool bound, QbvPacket& packet,
                          const PacketLayerRefs* refs)
{
    QVarLengthArray<FlowBindContext*, 4> fresh;
    for (FlowClientPluginInterface* client : clients) {
        if (FlowBindContext* context = client->bindFlow(this, refs))
            fresh.append(context);
    }
    if (!bound && fresh.isEmpty())
        return false;
    // Contexts bound by earlier packets come first, then this packet's.
    for (int i = 0; i < m_bindings.size();) {
        FlowBindContext* context = m_bindings[i];
        FlowClientPluginInterface* client = context->client();
        // A context answering 0 is unbound and removed at once, and the index moves on only when
        // the context stays.
        if (client->onFlowPacket(this, &packet, context) != 0) {
            ++i;
            continue;
        }
        client->unbindFlow(this, context);
        m_bindings.remove(i);
    }
    for (FlowBindContext* context : fresh) {
        FlowClientPluginInterface* client = context->client();
        if (client->onFlowPacket(this, &packet, context) != 0)
            m_bindings.append(context);
        else
            client->unbindFlow(this, context);
    }
    return !m_bindings.isEmpty();
}

quint32 SuperFastHash4(const unsigned char* bytes)
{
    // The bytes are read as two little-endian 16-bit halves, so the result is the same on any host
    // byte order.
    auto half = [](const unsigned char* p) { return quint32(p[0]) | (quint32(p[1]) << 8); };
    quint32 hash = 4;
    hash += half(bytes);
    const quint32 tmp = (half(bytes + 2) << 11) ^ hash;
    hash = (hash << 16) ^ tmp;
    hash += hash >> 11;
    hash ^= hash << 3;
    hash += hash >> 5;
    hash ^= hash << 4;
    hash += hash >> 17;
    hash ^= hash << 25;
    hash += hash >> 6;
    return hash;
}

quint32 FlowTableSeed()
{
    // The seed is drawn from the system's random source.
    return QRandomGenerator::system()->generate();
}
