// The key of a TCP flow. Both directions of a connection give the same key:
// endpoint A has the lower port, or with equal ports the byte-wise lower
// address.
#pragma once

#include <QtGlobal>

struct TcpFlowKey {
    unsigned char addressA[16]; // packet order; IPv4 in bytes 0-3, the rest 0
    unsigned char addressB[16];
    quint16 portA; // host order
    quint16 portB;
};
static_assert(sizeof(TcpFlowKey) == 36, "the key is hashed and compared as 36 bytes");
