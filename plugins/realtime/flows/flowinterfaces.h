// How an analysis follows single flows of a flow table: the flow as its
// clients see it, the client that binds to flows, and one binding.
#pragma once

#include <QtGlobal>

class QbvPacket;
struct PacketLayerRefs;
class FlowClientPluginInterface;

class FlowObject {
public:
    // Address kind (2 IPv4, 3 IPv6) followed by the 4 or 16 address bytes.
    virtual void clientAddress(unsigned char* out) = 0;
    virtual void serverAddress(unsigned char* out) = 0;
    virtual quint16 clientPort() = 0;
    virtual quint16 serverPort() = 0;

protected:
    ~FlowObject() = default;
};

// One client's hold on one flow; made by the client, handed back to it by
// unbindFlow.
class FlowBindContext {
public:
    virtual FlowClientPluginInterface* client() = 0;

protected:
    ~FlowBindContext() = default;
};

class FlowClientPluginInterface {
public:
    // A new context to follow the flow, or null. The flow tables hand over
    // a TCP layer only when its bytes up to the flags were captured, so a
    // client may read the flags here.
    virtual FlowBindContext* bindFlow(FlowObject* flow, const PacketLayerRefs* refs) = 0;
    // 0: done with the flow; the flow then calls unbindFlow.
    virtual int onFlowPacket(FlowObject* flow, QbvPacket* packet, FlowBindContext* context) = 0;
    // The client takes the context back and frees it.
    virtual void unbindFlow(FlowObject* flow, FlowBindContext* context) = 0;

protected:
    ~FlowClientPluginInterface() = default;
};
