// Protocol recognition engine: the packet record every component passes
// frames in, the recognising context, the protocol catalogue and the walk
// over the lookup tables that turn header fields into protocols.
#pragma once

#include "bvdefs.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef BVPRE_BUILD
#define BVPRE_API BV_EXPORT
#else
#define BVPRE_API
#endif

// ---- Media and layer items ----------------------------------------------

enum BV_PACKET_MEDIUM : uint32_t {
    BV_PACKET_MEDIUM_ETHERNET = 1,
    BV_PACKET_MEDIUM_WLAN = 2,       // IEEE 802.11
    BV_PACKET_MEDIUM_TOKEN_RING = 3,
};

#pragma pack(push, 1)

// One recognised layer; records place these at any byte offset, hence packed.
struct BV_PACKET_LAYER {
    uint16_t protocol;  // catalogue number
    uint16_t offset;    // first byte of the layer, from the frame's first byte
};
static_assert(sizeof(BV_PACKET_LAYER) == 4, "layer item is 4 bytes");

// ---- Packet record --------------------------------------------------------

constexpr uint32_t PACKET_FLAG_HAS_FCS = 0x1000;
constexpr uint32_t PACKET_FLAG_TRAILER_BLOCK = 0x10000;
constexpr uint32_t PACKET_FLAG_DATA_BY_POINTER = 0x20000;
constexpr uint32_t PACKET_FLAG_NO_PROTOCOL_STATS = 0x100000;
constexpr uint32_t PACKET_FLAG_EXTENSION = 0x400000;

// A 32-byte little-endian header followed by the body: extra header,
// optional extension, frame bytes (or a pointer to them), layer list, extra
// items, optional trailer block. Records sit at any byte offset of a packet
// buffer and are copied byte for byte (recordLength bytes). Every producer
// and reader goes through the accessors below for positions and lengths.
struct BV_PACKET {
    static constexpr size_t kHeaderLength = 32;
    static constexpr size_t kExtensionLength = 24;
    // A record that keeps its frame by pointer holds a native pointer; such
    // records never leave the process that made them.
    static constexpr size_t kDataPointerLength = sizeof(void*);
    static constexpr size_t kLayerItemLength = sizeof(BV_PACKET_LAYER);
    static constexpr size_t kExtraItemLength = 4;
    static constexpr unsigned kMaxLayers = 15;
    static constexpr unsigned kMaxExtraItems = 15;
    static constexpr size_t kTrailerLengthBias = 4;
    static constexpr size_t kFcsLength = 4;  // frame check sequence counted by PACKET_FLAG_HAS_FCS

    uint16_t recordLength;       // bytes of the whole record incl. free room
    uint16_t capturedLength;     // frame bytes present
    uint16_t originalLength;     // frame length on the wire
    uint8_t medium : 4;          // BV_PACKET_MEDIUM
    uint8_t adapterIndex : 4;    // 0-7 within the capture driver
    uint8_t layerCount : 4;      // 0-15
    uint8_t extraItemCount : 4;  // further 4-byte items behind the layer list
    uint64_t packetNumber;
    uint64_t timestamp;          // microseconds since 1970-01-01 UTC
    uint32_t flags;
    uint16_t extraHeaderLength;
    uint16_t reserved;

    // Offset of the frame bytes (or the pointer slot) from the record start.
    size_t GetDataOffset() const
    {
        return kHeaderLength + extraHeaderLength + ((flags & PACKET_FLAG_EXTENSION) ? kExtensionLength : 0);
    }
    // Bytes the frame occupies inside the record: the pointer slot or the data.
    size_t GetDataSlotLength() const
    {
        return (flags & PACKET_FLAG_DATA_BY_POINTER) ? kDataPointerLength : capturedLength;
    }
    size_t GetLayerListOffset() const { return GetDataOffset() + GetDataSlotLength(); }

    unsigned char* RecordBytes() { return reinterpret_cast<unsigned char*>(this); }
    const unsigned char* RecordBytes() const { return reinterpret_cast<const unsigned char*>(this); }

    // The frame's first byte.
    const unsigned char* GetData() const
    {
        const unsigned char* slot = RecordBytes() + GetDataOffset();
        if (flags & PACKET_FLAG_DATA_BY_POINTER) {
            const unsigned char* data = nullptr;
            std::memcpy(&data, slot, sizeof(data));
            return data;
        }
        return slot;
    }
    unsigned char* GetData() { return const_cast<unsigned char*>(static_cast<const BV_PACKET*>(this)->GetData()); }

    // Makes the record refer to frame bytes kept elsewhere.
    void SetDataPointer(const unsigned char* data)
    {
        flags |= PACKET_FLAG_DATA_BY_POINTER;
        std::memcpy(RecordBytes() + GetDataOffset(), &data, sizeof(data));
    }

    // Where the layer list stands, whether or not the record has layers;
    // producers write the list here.
    BV_PACKET_LAYER* GetLayerListPosition()
    {
        return reinterpret_cast<BV_PACKET_LAYER*>(RecordBytes() + GetLayerListOffset());
    }
    const BV_PACKET_LAYER* GetLayerListPosition() const
    {
        return reinterpret_cast<const BV_PACKET_LAYER*>(RecordBytes() + GetLayerListOffset());
    }
    // The layer list; null when the record has no layers.
    const BV_PACKET_LAYER* GetLayerList() const { return layerCount ? GetLayerListPosition() : nullptr; }
    BV_PACKET_LAYER* GetLayerList() { return layerCount ? GetLayerListPosition() : nullptr; }

    size_t GetTrailerBlockOffset() const
    {
        return GetLayerListOffset() + kLayerItemLength * layerCount + kExtraItemLength * extraItemCount;
    }
    // The trailer block; null without PACKET_FLAG_TRAILER_BLOCK.
    const unsigned char* GetTrailerBlock() const
    {
        return (flags & PACKET_FLAG_TRAILER_BLOCK) ? RecordBytes() + GetTrailerBlockOffset() : nullptr;
    }
    // Bytes in use from the record start to the end of the trailer block.
    size_t GetUsedLength() const
    {
        size_t used = GetTrailerBlockOffset();
        if (const unsigned char* trailer = GetTrailerBlock())
            used += static_cast<size_t>(trailer[0] | (trailer[1] << 8)) + kTrailerLengthBias;
        return used;
    }

    // Writes up to kMaxLayers items as the layer list and sets layerCount;
    // returns the number written. The caller provides the room behind the
    // frame (GetLayerListPosition() + kLayerItemLength * kMaxLayers at most).
    unsigned StoreLayers(const BV_PACKET_LAYER* items, unsigned count)
    {
        const unsigned n = count < kMaxLayers ? count : kMaxLayers;
        if (n)
            std::memcpy(GetLayerListPosition(), items, n * kLayerItemLength);
        layerCount = static_cast<uint8_t>(n);
        return n;
    }

    // First byte of the first layer with this protocol; null when none.
    const unsigned char* FindLayer(uint16_t protocol) const
    {
        return FindLayerIf([protocol](uint16_t p) { return p == protocol; });
    }
    // First byte of the last layer with this protocol (the innermost of a
    // tunnelled pair); null when none.
    const unsigned char* FindLastLayer(uint16_t protocol) const
    {
        const BV_PACKET_LAYER* list = GetLayerList();
        for (unsigned i = list ? layerCount : 0; i > 0; --i)
            if (list[i - 1].protocol == protocol)
                return GetData() + list[i - 1].offset;
        return nullptr;
    }
    // First byte of the first link layer (protocols 1 to 4); null when none.
    const unsigned char* FindMediaLayer() const
    {
        return FindLayerIf([](uint16_t p) { return p >= 1 && p <= 4; });
    }
    // Item of the first layer with this protocol; null when none.
    const BV_PACKET_LAYER* FindLayerItem(uint16_t protocol) const
    {
        const BV_PACKET_LAYER* list = GetLayerList();
        for (unsigned i = 0; list && i < layerCount; ++i)
            if (list[i].protocol == protocol)
                return &list[i];
        return nullptr;
    }

    // Length of a record with these parts and no free room.
    static size_t ComputeRecordLength(size_t extraHeaderLength, bool extension, bool dataByPointer,
                                      size_t capturedLength, unsigned layerCount, unsigned extraItemCount = 0)
    {
        return kHeaderLength + extraHeaderLength + (extension ? kExtensionLength : 0) +
               (dataByPointer ? kDataPointerLength : capturedLength) + kLayerItemLength * layerCount +
               kExtraItemLength * extraItemCount;
    }

private:
    template <class Match>
    const unsigned char* FindLayerIf(Match match) const
    {
        const BV_PACKET_LAYER* list = GetLayerList();
        if (!list)
            return nullptr;
        for (unsigned i = 0; i < layerCount; ++i)
            if (match(list[i].protocol))
                return GetData() + list[i].offset;
        return nullptr;
    }
};
static_assert(sizeof(BV_PACKET) == 32, "record header is 32 bytes");

#pragma pack(pop)

// ---- Recognising context --------------------------------------------------

constexpr uint32_t BVPRE_CONTEXT_MARKER = 112;
constexpr uint16_t BVPRE_CONTEXT_ITEM_CAPACITY = 16;

// Caller-owned state of recognition. After each recognition the caller reads
// items[0 .. itemCount-1]; every other field belongs to recognition.
struct BVPRE_RECOGNISING_CONTEXT {
    uint32_t sizeMarker;             // BVPRE_CONTEXT_MARKER, else refused
    BV_PACKET_LAYER* items;          // itemCapacity items, owned by the context
    uint16_t itemCount;
    uint16_t itemCapacity;
    const unsigned char* lookAhead;  // always layerStart + pendingLength
    const unsigned char* layerStart; // first byte of the layer entered last
    uint16_t pendingLength;          // header of that layer not yet passed over
    uint16_t remainingLength;        // captured bytes from layerStart on
    uint16_t layerOffset;            // layerStart - frame start

    // Header fields a step publishes for the steps it calls.
    uint32_t destinationPort;
    uint32_t tokenRingAccessControl;
    uint32_t icmpType;
    uint32_t greThirdWord;
    uint32_t ipProtocol;
    uint32_t pppProtocol;
    uint32_t etherType;
    uint32_t sourcePort;
    uint32_t llcSaps;
    uint32_t wlanFragmentNumber;
    uint32_t tokenRingFrameType;
};

// ---- Lookup tables --------------------------------------------------------

// A function bound to a table key in place of a protocol number: it enters
// its own layer and what that layer carries.
typedef int (*BVPRE_ENTRY_HANDLER)(BVPRE_RECOGNISING_CONTEXT* context);

// The slot of one key (the key is its index): a number or a handler, never both.
struct LOOKUP_TABLE_ENTRY {
    uint32_t protocol;            // 0: none
    BVPRE_ENTRY_HANDLER handler;  // null: none
};

// Descriptor of one lookup table; other components read the fields directly.
class CLookupTableInfo {
public:
    LOOKUP_TABLE_ENTRY* entryArray;    // null for TcpUdpPortTable
    const char16_t* tableName;
    const char16_t* childrenNodeName;  // null for TcpUdpPortTable
    uint32_t entryCount;
};

// ---- Protocol catalogue ---------------------------------------------------

enum BVPRE_LAYER_CLASS : int32_t {
    BVPRE_LAYER_DATA_LINK = 0,
    BVPRE_LAYER_NETWORK = 1,
    BVPRE_LAYER_TRANSPORT = 2,
    BVPRE_LAYER_SESSION = 3,
    BVPRE_LAYER_PRESENTATION = 4,
    BVPRE_LAYER_APPLICATION = 5,
};

constexpr uint16_t BVPRE_FIRST_USER_PROTOCOL = 50000;

// One protocol; owned by the engine, read-only to callers, valid until the
// catalogue is next rebuilt (built-in records: while the library is loaded).
struct BVPRE_PROTOCOL_INFO {
    uint16_t number;
    int32_t builtIn;               // 1 built-in, 0 user-defined
    const char16_t* id;
    const char16_t* name;          // within the parent protocol ("Other")
    const char16_t* packetsListName;
    const char16_t* shortName;
    const char16_t* longName;
    uint32_t color;                // 0x00BBGGRR
    int32_t layer;                 // BVPRE_LAYER_CLASS
};

// ---- Lookup-table protocol settings -----------------------------------------

// One protocol bound in one table, as a settings page reads and changes it.
// Arrays of these cross the library boundary: the layout is fixed. Every
// text is zero-terminated within its field, the rest of the field zero.
struct BVPRE_LOOKUPTABLE_PROTOCOL_INFO {
    uint16_t number;
    uint32_t builtIn;             // 1 built-in, 0 user-defined
    char16_t longName[64];
    char16_t shortName[32];
    char16_t color[16];           // "0x%08x" of the 0x00BBGGRR colour
    char16_t keyList[64];         // keys now bound, as "80,8080"
    char16_t defaultKeyList[64];  // keys the defaults bind
    char16_t tableName[32];
};

// ---- Protocol display tree ----------------------------------------------------

// A visible node of the protocol tree. Nodes belong to the engine: callers
// never delete them and bound the depth of every walk (the tree repeats
// itself: IP lies under IP).
class BVPRE_API CPREProtocolNode {
public:
    CPREProtocolNode();
    CPREProtocolNode(const CPREProtocolNode& other);
    CPREProtocolNode& operator=(const CPREProtocolNode& other);

    virtual uint16_t GetProtocolNumber() = 0;
    virtual CPREProtocolNode* GetParent() = 0;
    virtual CPREProtocolNode* GetNextSibling() = 0;
    virtual CPREProtocolNode* GetFirstChild() = 0;
    virtual int32_t GetChildCount() = 0;
    virtual ~CPREProtocolNode();
};

// Called for each node of a walk of the protocol tree, depth first, each
// node before its children; `level` is 1 for the children of the node the
// walk starts below. Answers 1 to go below the node, 0 to go on with its
// next sibling, -1 to end the walk.
typedef int (*BVPRE_PROTOCOL_TREE_VISITOR)(void* context, unsigned short number, unsigned level);

// ---- Exports --------------------------------------------------------------

BV_EXTERN_C {

BVPRE_API BVPRE_RECOGNISING_CONTEXT* BVPRE_CreateRecognisingContext();
BVPRE_API int BVPRE_FreeRecognisingContext(BVPRE_RECOGNISING_CONTEXT* context);
BVPRE_API int BVPRE_RecognisePacket(const unsigned char* frame, unsigned short length, BV_PACKET_MEDIUM medium,
                                    BVPRE_RECOGNISING_CONTEXT* context);
BVPRE_API BV_PACKET* BVPRE_RecognisePacketEx(unsigned char* buffer, unsigned short position, unsigned short length,
                                             BV_PACKET_MEDIUM medium, BVPRE_RECOGNISING_CONTEXT* context);

BVPRE_API unsigned short BVPRE_GetLookupTableCount();
BVPRE_API CLookupTableInfo* BVPRE_GetLookupTableAt(unsigned short index);
BVPRE_API int BVPRE_GetFirstLookupTableEntry(unsigned short protocol, CLookupTableInfo* table, unsigned int* key);
BVPRE_API int BVPRE_GetNextLookupTableEntry(unsigned short protocol, CLookupTableInfo* table, unsigned int* key);
BVPRE_API void BVPRE_ResetProtoInfoAndLookupTable();

BVPRE_API const BVPRE_PROTOCOL_INFO* BVPRE_GetProtocolInfo(unsigned short number);
BVPRE_API const BVPRE_PROTOCOL_INFO* BVPRE_GetProtocolInfoById(const char16_t* id);
BVPRE_API unsigned short BVPRE_GetProtocolListCount();
BVPRE_API const BVPRE_PROTOCOL_INFO* BVPRE_GetProtocolListAt(unsigned short index);

BVPRE_API int BVPRE_SetUserDefinedProtocol(const char16_t* text);
BVPRE_API const char16_t* BVPRE_GetUserDefinedProtocol();

BVPRE_API int BVPRE_SetCustomLookupTables(const char16_t* text);
BVPRE_API const char16_t* BVPRE_GetCustomLookupTables();

BVPRE_API int BVPRE_GetLookupTableProtocols(const char16_t* tableName, BVPRE_LOOKUPTABLE_PROTOCOL_INFO** records,
                                            unsigned short* count);
BVPRE_API int BVPRE_SetLookupTableProtocols(const BVPRE_LOOKUPTABLE_PROTOCOL_INFO* records, unsigned short count);

BVPRE_API CPREProtocolNode* BVPRE_GetProtocolRoot();
// Visits the nodes below `node` that GetFirstChild and GetNextSibling give,
// down to `levels` levels, without building or keeping any: a reader that
// only looks pays nothing for the whole tree. The visitor runs under the
// engine's lock. 1 when the walk ran (also when the visitor ended it); 0
// for a node that is not the engine's, no visitor, or no memory.
BVPRE_API int BVPRE_WalkProtocolTree(CPREProtocolNode* node, unsigned levels, BVPRE_PROTOCOL_TREE_VISITOR visit,
                                     void* context);

}
