// State of one adapter handle, shared by the files of the library.
#pragma once

#include "bvnpdl.h"
#include "bvnpdsys.h"

#include <net/if.h>
#include <pcap/bpf.h>

#include <string>
#include <vector>

typedef struct pcap pcap_t;

struct BVNPD_ADAPTER {
    std::string name;
    int ifindex = 0;
    pcap_t* pcap = nullptr;       // set while receiving
    int cancelFd = -1;            // eventfd: wakes a read that waits for more packets
    uint32_t readTimeout = 100;   // milliseconds
    uint32_t bufferSpace = 8u << 20;
    uint32_t snapLength = 65535;  // bytes kept of each frame
    int timestampMode = 1;
    std::vector<bpf_insn> program;
    uint64_t sequence = 0;        // last sequence number given
    uint32_t droppedSeen = 0;     // kernel drops already folded into `sequence`
    uint64_t statsRead = 0;       // monotonic microseconds of the last look at them
    int sendSocket = -1;
};

namespace npdl {

// Records the error, with the text the capture library or the system gave
// for it, as the calling thread's last error and returns it.
uint32_t Fail(uint32_t error, const std::string& text = std::string());

// 0 stops reception; any other value (re)starts it, promiscuous with
// NDIS_PACKET_TYPE_PROMISCUOUS.
uint32_t SetPacketFilter(BVNPD_ADAPTER* adapter, uint32_t filter);

// NDIS medium of an interface from its hardware type, or -1.
int MediumOf(const std::string& name);

} // namespace npdl
