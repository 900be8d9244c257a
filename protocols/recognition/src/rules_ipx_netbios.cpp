// LAN protocol families outside IP: what an IPX, VINES or XNS header
// carries, the NetBIOS message types and the SMB command.
#include "rules_common.h"

namespace {

// IPX header fields, counted from its first byte.
constexpr uint32_t kIpxPacketType = 5;
// The destination socket word is at bytes 16-17 and the source socket word at 28-29.
constexpr uint32_t kIpxDestinationSocket = 16;
constexpr uint32_t kIpxSourceSocket = 28;
// This is the first word behind the 30-byte header, read as the NCP type or the RIP and SAP
// operation.
constexpr uint32_t kIpxPayloadWord = 30;
constexpr uint32_t kNlspPduType = 34;

// Where an SMB header stands behind NetBIOS over IPX and the mailslot.
constexpr uint32_t kNbipxSmbOffset = 64;
// The mailslot layout puts SMB further in than plain NetBIOS over IPX, 98 against 64 bytes from
// the IPX header.
constexpr uint32_t kMailslotSmbOffset = 98;

// A socket number matches in either direction, so requests and replies are recognised alike.
bool HasSocket(const BVPRE_RECOGNISING_CONTEXT* context, uint32_t socket)
{
    return ReadLayerU16(context, kIpxDestinationSocket) == socket || ReadLayerU16(context, kIpxSourceSocket) == socket;
}

const PRECodeProtocol kNcpTypes[] = {
    {0x7777, PROTO_NCP_BURST},   {0x1111, PROTO_NCP_CONN_REQ}, {0x9999, PROTO_NCP_DELAY},
    {0x5555, PROTO_NCP_DESTROY}, {0x3333, PROTO_NCP_REPLY},    {0x2222, PROTO_NCP_REQUEST},
};
// Keys are the low 5 bits of byte 34, so 0x2F and 0x0F both give LAN hello.
const PRECodeProtocol kNlspTypes[] = {
    {0x18, PROTO_NLSP_CSNP}, {0x0F, PROTO_NLSP_LAN_HELLO}, {0x12, PROTO_NLSP_LSP}, {0x1A, PROTO_NLSP_PSNP},
};
const PRECodeProtocol kRipOperations[] = {
    {2, PROTO_RIP_REPLY}, {1, PROTO_RIP_REQUEST},
};
// Two operation codes map to each kind: 2 and 4 give reply, and 1 and 3 give request.
const PRECodeProtocol kSapOperations[] = {
    {2, PROTO_SAP_REPLY}, {4, PROTO_SAP_REPLY}, {1, PROTO_SAP_REQUEST}, {3, PROTO_SAP_REQUEST},
};

// NetBIOS over IPX: the protocol at the IPX payload, then SMB at smbOffset
// from the IPX header when the packet reaches that far.
int EnterIpxNetbios(BVPRE_RECOGNISING_CONTEXT* context, uint16_t protocol, uint32_t smbOffset)
{
    // Both values are taken before EnterLayer so that they describe the IPX packet. pendingLength
    // is the 30 bytes that RecogniseIpx set.
    const uint32_t ipxLength = context->remainingLength;
    const uint32_t ipxHeaderLength = context->pendingLength;
    if (!EnterLayer(context, protocol))
        return 1;
    // The SMB offset is counted from the IPX header, so the distance past the payload start is
    // smbOffset minus the header length; for example, 64 - 30 = 34.
    SetPendingHeader(context, smbOffset - ipxHeaderLength);
    // SMB is tried only when the IPX packet itself is at least smbOffset bytes long.
    if (ipxLength >= smbOffset)
        RecogniseSmb(context);
    return 1;
}

// VINES and XNS: the packet type at header byte 5, sharing the header's offset.
template <size_t N>
int EnterPacketType(BVPRE_RECOGNISING_CONTEXT* context, const PRECodeProtocol (&types)[N])
{
    // The type byte is at offset 5, so a header of fewer than 6 bytes yields 0 with no kind
    // entered.
    if (context->remainingLength < 6)
        return 0;
    return EnterCodeKind(context, types, ReadLayerU8(context, 5));
}

// One NetBIOS message type, the protocol entered for it, and where an SMB header follows.
struct PRENetbiosMessage {
    uint32_t type;
    uint16_t protocol;
    // Counted from the start of the NetBIOS message.
    uint32_t smbOffset;  // 0: no SMB looked for
};
// Session messages (0x00) carry SMB behind a 4-byte header. Direct unique and direct group
// datagrams (0x10, 0x11) carry it at 82.
const PRENetbiosMessage kNetbiosMessages[] = {
    {0x00, PROTO_NBSM, 4},         {0x10, PROTO_NB_DU_DGRAM, 82}, {0x11, PROTO_NB_DG_DGRAM, 82},
    {0x12, PROTO_NB_BC_DGRAM, 0},  {0x13, PROTO_NB_ERR, 0},       {0x14, PROTO_NB_QRYREQ, 0},
    {0x15, PROTO_NB_PQRSP, 0},     {0x16, PROTO_NB_NQRSP, 0},     {0x81, PROTO_NB_SESSREQ, 0},
    {0x82, PROTO_NB_PSESRSP, 0},   {0x83, PROTO_NB_NSESRSP, 0},   {0x84, PROTO_NB_RSESRSP, 0},
    {0x85, PROTO_NB_KEEPALIVE, 0},
};

// Keyed by the SMB command byte at header offset 4; gaps in the numbering have no entry.
const PRECodeProtocol kSmbCommands[] = {
    {0x00, PROTO_SMB_CREATE_DIR},          {0x01, PROTO_SMB_DELETE_DIR},
    {0x02, PROTO_SMB_OPEN_FILE},           {0x03, PROTO_SMB_CREATE_FILE},
    {0x04, PROTO_SMB_CLOSE_FILE},          {0x05, PROTO_SMB_FLUSH_FILE},
    {0x06, PROTO_SMB_DELETE_FILE},         {0x07, PROTO_SMB_RENAME_FILE},
    {0x08, PROTO_SMB_GET_FILE_ATTR},       {0x09, PROTO_SMB_SET_FILE_ATTR},
    {0x0A, PROTO_SMB_READ_FROM_FILE},      {0x0B, PROTO_SMB_WRITE_TO_FILE},
    {0x0C, PROTO_SMB_LOCK_BYTE_RANGE},     {0x0D, PROTO_SMB_UNLOCK_BYTE_RANGE},
    {0x0E, PROTO_SMB_CREATE_TEMP_FILE},    {0x0F, PROTO_SMB_MAKE_NEW_FILE},
    {0x10, PROTO_SMB_CHECK_DIR_PATH},      {0x11, PROTO_SMB_PROCESS_EXIT},
    {0x12, PROTO_SMB_SEEK},                {0x13, PROTO_SMB_LOCK_THEN_READ_DATA},
    {0x14, PROTO_SMB_WRITE_THEN_UNLOCK_DATA}, {0x1A, PROTO_SMB_READ_BLOCK_RAW},
    {0x1B, PROTO_SMB_READ_BLOCK_MULTIPLEXED}, {0x1C, PROTO_SMB_READ_BLOCK_2ND_RSP},
    {0x1D, PROTO_SMB_WRITE_BLOCK_RAW},     {0x1E, PROTO_SMB_WRITE_BLOCK_MULTIPLEXED},
    {0x1F, PROTO_SMB_WRITE_BLOCK_2ND_REQ}, {0x20, PROTO_SMB_WRITE_COMPLETE_RSP},
    {0x22, PROTO_SMB_SET_FILE_ATTR_EXPAND}, {0x23, PROTO_SMB_GET_FILE_ATTR_EXPAND},
    {0x24, PROTO_SMB_LOCK_BYTE_RANGES_AND_X}, {0x25, PROTO_SMB_XACT_NAME_BYTES_IN_OUT},
    {0x26, PROTO_SMB_TRANSACTION_2ND},     {0x27, PROTO_SMB_IOCTL},
    {0x28, PROTO_SMB_IOCTL_2ND},           {0x29, PROTO_SMB_COPY},
    {0x2A, PROTO_SMB_MOVE},                {0x2B, PROTO_SMB_ECHO},
    {0x2C, PROTO_SMB_WRITE_AND_CLOSE},     {0x2D, PROTO_SMB_OPEN_AND_X},
    {0x2E, PROTO_SMB_READ_AND_X},          {0x2F, PROTO_SMB_WRITE_AND_X},
    {0x32, PROTO_SMB_XACT2_FUNCTION_BYTE_IN_OUT}, {0x33, PROTO_SMB_TRANSACTION2_2ND},
    {0x34, PROTO_SMB_FIND_CLOSE_2},        {0x35, PROTO_SMB_FIND_NOTIFY_CLOSE},
    {0x70, PROTO_SMB_TREE_CONN},           {0x71, PROTO_SMB_TREE_DISCONN},
    {0x72, PROTO_SMB_NEGOTIATE_PROTOCOL},  {0x73, PROTO_SMB_SESS_SET_UP_AND_X},
    {0x74, PROTO_SMB_USER_LOGOFF_AND_X},   {0x75, PROTO_SMB_TREE_CONN_AND_X},
    {0x80, PROTO_SMB_GET_SERVER_ATTR},     {0x81, PROTO_SMB_SEARCH_DIRECTORY},
    {0x82, PROTO_SMB_FIND_FIRST},          {0x83, PROTO_SMB_FIND_UNIQUE},
    {0x84, PROTO_SMB_FIND_CLOSE},          {0xA0, PROTO_SMB_NT_TRANSACTION},
    {0xA2, PROTO_SMB_NT_CREATE_AND_X},     {0xA4, PROTO_SMB_NT_CANCEL},
    {0xC0, PROTO_SMB_OPEN_PRINT_SPOOL_FILE}, {0xC1, PROTO_SMB_WRITE_TO_PRINT_SPOOL_FILE},
    {0xC2, PROTO_SMB_CLOSE_PRINT_SPOOL_FILE}, {0xC3, PROTO_SMB_RETURN_PRINT_QUEUE},
    {0xD0, PROTO_SMB_SEND_SINGLE_BLOCK_MSG}, {0xD1, PROTO_SMB_SEND_BROADCAST_MSG},
    {0xD2, PROTO_SMB_FORWARD_USER_NAME},   {0xD3, PROTO_SMB_CANCEL_FORWARD},
    {0xD4, PROTO_SMB_GET_MACHINE_NAME},    {0xD5, PROTO_SMB_SEND_SOMB_MSG},
    {0xD6, PROTO_SMB_SEND_EOMB_MSG},       {0xD7, PROTO_SMB_SEND_TOMB_MSG},
};

}  // namespace

// The tests run in a fixed order and the first match wins, so a packet that passes several tests
// gets only the earliest.
int RecogniseIpxPayload(BVPRE_RECOGNISING_CONTEXT* context)
{
    const uint32_t packetType = ReadLayerU8(context, kIpxPacketType);
    const uint32_t payloadWord = ReadLayerU16(context, kIpxPayloadWord);
    // The diagnostics socket comes before the packet type.
    if (HasSocket(context, 0x0456)) {
        EnterLayer(context, PROTO_DIAG);
        return 1;
    }
    // Type 17 always means NCP, keyed by the first payload word, whatever the sockets.
    if (packetType == 17)
        return EnterWithKind(context, PROTO_NCP, kNcpTypes, payloadWord);
    // This must run before the next test, which takes every type 20 packet as plain NetBIOS over
    // IPX.
    if (packetType == 20 && HasSocket(context, 0x0553))
        return EnterIpxNetbios(context, PROTO_NW_NBIOS_MAILSLOT, kMailslotSmbOffset);
    // Either packet type 20 or socket 0x0455 alone is enough.
    if (packetType == 20 || HasSocket(context, 0x0455))
        return EnterIpxNetbios(context, PROTO_NBIPX, kNbipxSmbOffset);
    if (HasSocket(context, 0x9001))
        return EnterWithKind(context, PROTO_NLSP, kNlspTypes, ReadLayerU8(context, kNlspPduType) & 0x1F);
    // Type 1 is tested after the NLSP socket, so a type 1 packet on socket 0x9001 is NLSP.
    if (packetType == 1)
        return EnterWithKind(context, PROTO_RIPX, kRipOperations, payloadWord);
    if (HasSocket(context, 0x0452))
        return EnterWithKind(context, PROTO_SAP, kSapOperations, payloadWord);
    if (HasSocket(context, 0x0457)) {
        EnterLayer(context, PROTO_SER);
        return 1;
    }
    // SPX comes last among the tests, so the socket rules above take precedence over packet type
    // 5.
    if (packetType == 5) {
        EnterLayer(context, PROTO_SPX);
        return 1;
    }
    // 0 means none of the rules matched and no layer was entered.
    return 0;
}

int RecogniseVinesPayload(BVPRE_RECOGNISING_CONTEXT* context)
{
    static const PRECodeProtocol kTypes[] = {
        {4, PROTO_VINES_ARP}, {6, PROTO_VINES_ICP}, {1, PROTO_VINES_IPC}, {5, PROTO_VINES_RTP}, {2, PROTO_VINES_SPP},
    };
    return EnterPacketType(context, kTypes);
}

int RecogniseXnsPayload(BVPRE_RECOGNISING_CONTEXT* context)
{
    static const PRECodeProtocol kTypes[] = {
        {2, PROTO_XNS_ECHO}, {3, PROTO_XNS_ERR}, {4, PROTO_XNS_PEP}, {1, PROTO_XNS_RIP}, {5, PROTO_XNS_SPP},
    };
    return EnterPacketType(context, kTypes);
}

int RecogniseNetbiosMessage(BVPRE_RECOGNISING_CONTEXT* context)
{
    // A missing type byte reads 0x00, a session message.
    const uint32_t type = ReadPayloadU8(context, 0);
    // A linear scan; the first entry whose type matches decides.
    for (const PRENetbiosMessage& message : kNetbiosMessages) {
        if (message.type != type)
            continue;
        // If entering fails or the entry looks for no SMB, the result is still 1 because the type
        // was recognised.
        if (!EnterLayer(context, message.protocol) || !message.smbOffset)
            return 1;
        // The pending header spans the NetBIOS part, so SMB's first byte becomes the payload
        // start.
        SetPendingHeader(context, message.smbOffset);
        if (IsPendingHeaderPresent(context))
            RecogniseSmb(context);
        return 1;
    }
    // An unknown type, such as 0x20, enters nothing and yields 0.
    return 0;
}

int RecogniseSmb(BVPRE_RECOGNISING_CONTEXT* context)
{
    // The first byte (0xFF, or 0xFE for the later dialect) is not examined.
    if (PayloadLength(context) < 5 || ReadPayloadU8(context, 1) != 'S' || ReadPayloadU8(context, 2) != 'M' ||
        ReadPayloadU8(context, 3) != 'B')
        return 0;
    // The command byte at offset 4 is why the check above needs at least 5 bytes.
    if (EnterLayer(context, PROTO_SMB))
        EnterCodeKind(context, kSmbCommands, ReadLayerU8(context, 4));
    return 1;
}
