// TCP and UDP: the port choice through the port tables, the built-in checks
// by fixed ports and payload signatures, and the port-table handlers.
#include "rules_common.h"

#include <initializer_list>

namespace {

// The UDP header always has this fixed length, so RecogniseUdp passes it straight through as the
// pending header length, with no field to read.
constexpr uint32_t kUdpHeaderLength = 8;
// Used as the boundary in two ways: ChoosePort treats 1024 as a high port (`< 1024` is low), while
// IsAbove1024 needs a value strictly greater, so 1024 is neither low nor above.
constexpr uint32_t kFirstHighPort = 1024;

// A fixed set of ports, one bit per port.
class PREPortSet {
public:
    // m_words() zeroes all words first; each listed port then sets bit (port & 63) of word (port
    // >> 6). For example, 502 sets bit 54 of word 7. A port listed twice just sets the same bit
    // again.
    constexpr PREPortSet(std::initializer_list<uint16_t> ports) : m_words()
    {
        for (const uint16_t port : ports)
            m_words[port >> 6] |= uint64_t(1) << (port & 63);
    }
    // The argument is 32-bit so any port can be asked; a value above 0xFFFF fails the first test,
    // and the short-circuit keeps the index within the 1024 words.
    constexpr bool Contains(uint32_t port) const
    {
        return port <= 0xFFFF && ((m_words[port >> 6] >> (port & 63)) & 1);
    }

private:
    // 65536 / 64 = 1024 words, one bit for every possible 16-bit port.
    uint64_t m_words[65536 / 64];
};

// Every port that a built-in TCP or UDP check below names. Most frames carry
// none of them, and for those every check that needs a port is skipped at
// once. A port check missing here does not compile (OnCheckedPort).
constexpr PREPortSet kCheckedPorts{
    67,   102,  135,  502,  910,  1089, 1090, 1091, 1414, 1701, 2944,  3622,
    3689, 4004, 4662, 4672, 8000, 8008, 8080, 8200, 9600, 13001, 14000,
};

// Computed once per frame by the check functions; when false, every port-gated block is skipped
// and only the payload-signature checks run.
bool HasCheckedPort(const BVPRE_RECOGNISING_CONTEXT* context)
{
    return kCheckedPorts.Contains(context->sourcePort) || kCheckedPorts.Contains(context->destinationPort);
}

// "Above 1024" in the checks excludes 1024 itself, unlike the port choice.
bool IsAbove1024(uint32_t port) { return port > kFirstHighPort; }

// Port checks of the built-in chains: each port must be in kCheckedPorts,
// or frames without it would skip the check.
template <uint32_t Port>
bool OnCheckedPort(const BVPRE_RECOGNISING_CONTEXT* context)
{
    // Contains is constexpr, so a port missing from kCheckedPorts stops the build here rather than
    // letting the check silently never run.
    static_assert(kCheckedPorts.Contains(Port), "add the port to kCheckedPorts");
    return IsPort(context, Port);
}

// One side on the well-known port, the other on a port above 1024.
template <uint32_t Port>
bool OnServerPort(const BVPRE_RECOGNISING_CONTEXT* context)
{
    static_assert(kCheckedPorts.Contains(Port), "add the port to kCheckedPorts");
    // Example with Port 4662: source 4662 and destination 50000 holds; destination 1024 fails,
    // because IsAbove1024 excludes 1024 itself.
    const uint32_t s = context->sourcePort;
    const uint32_t d = context->destinationPort;
    return (s == Port && IsAbove1024(d)) || (d == Port && IsAbove1024(s));
}

// Ports of the checks whose two directions differ.
constexpr uint32_t kModbusPort = 502;
// These two ports are compared directly rather than through OnCheckedPort or OnServerPort, so this
// assertion gives them the same compile-time guard as the templates.
constexpr uint32_t kHttpProxyPort = 8080;
static_assert(kCheckedPorts.Contains(kModbusPort) && kCheckedPorts.Contains(kHttpProxyPort),
              "add the port to kCheckedPorts");

// An entry with neither a protocol nor a handler counts as unbound; ChoosePort uses this to decide
// whether a high destination port is worth looking up.
bool IsEmpty(PRELookupTable table, uint32_t key)
{
    const PREBinding binding = LookupBinding(table, key);
    return !binding.protocol && !binding.handler;
}

// The port a transport payload is looked up by: a source port below 1024
// wins; with both high, a bound destination wins, else the source.
uint32_t ChoosePort(const BVPRE_RECOGNISING_CONTEXT* context, PRELookupTable table)
{
    const uint32_t s = context->sourcePort;
    const uint32_t d = context->destinationPort;
    // A low source port wins even when the destination is also low; for example, source 20 and
    // destination 21 gives 20.
    if (s < kFirstHighPort)
        return s;
    // Reached only with a source of 1024 or more. Example: source 40000 and destination 80 gives
    // 80, since a low destination is taken without a lookup. Source 40000 and destination 50000
    // gives 50000 only when the table binds 50000, else 40000.
    if (d >= kFirstHighPort && IsEmpty(table, d))
        return s;
    return d;
}

// Always returns 1, whether or not EnterLayer accepted the layer, so a check can end the search
// with `return EnterPayload(...)`.
int EnterPayload(BVPRE_RECOGNISING_CONTEXT* context, uint16_t protocol)
{
    EnterLayer(context, protocol);
    return 1;
}

// ---- TCP checks -------------------------------------------------------------------

const PRECodeProtocol kFeixinTextCodes[] = {
    {0x4120, PROTO_FEIXIN_ACK},     {0x5349, PROTO_FEIXIN_ANSWER},   {0x424E, PROTO_FEIXIN_BENOTIFY},
    {0x4220, PROTO_FEIXIN_BYE},     {0x4320, PROTO_FEIXIN_CANCEL},   {0x494E, PROTO_FEIXIN_INFO},
    {0x4920, PROTO_FEIXIN_INVITE},  {0x4D20, PROTO_FEIXIN_MESSAGE},  {0x4E20, PROTO_FEIXIN_NOTIFY},
    {0x4F20, PROTO_FEIXIN_OPTIONS}, {0x5245, PROTO_FEIXIN_REFER},    {0x5220, PROTO_FEIXIN_REGISTER},
    {0x5320, PROTO_FEIXIN_SERVICE}, {0x5355, PROTO_FEIXIN_SUBSCRIBE},
};

// Kind bytes of the binary mobile-messaging header, in the order tried.
const PRECodeProtocol kMobileFeixinKinds[] = {
    {3, PROTO_MOBLIE_FEIXIN_BENOTIFY}, {4, PROTO_MOBLIE_FEIXIN_CANCEL},    {14, PROTO_MOBLIE_FEIXIN_INPUT},
    {5, PROTO_MOBLIE_FEIXIN_INVITE},   {6, PROTO_MOBLIE_FEIXIN_MESSAGE},   {8, PROTO_MOBLIE_FEIXIN_NEGOTIATE},
    {7, PROTO_MOBLIE_FEIXIN_NOTIFY},   {13, PROTO_MOBLIE_FEIXIN_OPTIONS},  {10, PROTO_MOBLIE_FEIXIN_REFER},
    {9, PROTO_MOBLIE_FEIXIN_REGISTER}, {11, PROTO_MOBLIE_FEIXIN_SERVICE},  {12, PROTO_MOBLIE_FEIXIN_SUBSCRIBE},
};

bool IsMobileFeixinKind(const BVPRE_RECOGNISING_CONTEXT* context, uint32_t kind)
{
    // The two alternatives are the two header layouts, the second shifted one byte later: marker
    // 0x14 at byte 2 with the kind at byte 4, or marker 0x15 at byte 3 with the kind at byte 5.
    // The port is not consulted here.
    return (ReadPayloadU8(context, 2) == 0x14 && ReadPayloadU8(context, 4) == kind) ||
           (ReadPayloadU8(context, 3) == 0x15 && ReadPayloadU8(context, 5) == kind);
}

bool IsMobileFeixinAnswer(const BVPRE_RECOGNISING_CONTEXT* context)
{
    // Inclusive range; for example, a status word of 200 holds, and 100 or 606 does not.
    auto isStatus = [](uint32_t v) { return v >= 101 && v <= 605; };
    return (ReadPayloadU8(context, 2) == 0x94 && ReadPayloadU8(context, 3) < 0x10 &&
            isStatus(ReadPayloadU16(context, 4))) ||
           (ReadPayloadU8(context, 3) == 0x95 && ReadPayloadU8(context, 4) < 0x10 &&
            isStatus(ReadPayloadU16(context, 5)));
}

// The fixed-layout mobile-messaging header on port 8080 (form A) or 8000
// (form B); false leaves the context unchanged.
bool RecogniseMobileFeixin(BVPRE_RECOGNISING_CONTEXT* context)
{
    const uint32_t length = PayloadLength(context);
    const uint32_t b2 = ReadPayloadU8(context, 2);
    const uint32_t b3 = ReadPayloadU8(context, 3);
    // Form A needs port 8080, marker 0x14 or 0x94 at byte 2, and byte 3 no higher than 0x10. Form
    // B is the same shifted by one byte on port 8000.
    const bool formA =
        OnCheckedPort<8080>(context) && length >= 3 && (b2 == 0x14 || b2 == 0x94) && b3 <= 0x10;
    const bool formB = OnCheckedPort<8000>(context) && length >= 4 && (b3 == 0x15 || b3 == 0x95) &&
                       ReadPayloadU8(context, 4) <= 0x10;
    // Besides the form, a payload needs at least 16 bytes, and its first 16-bit word may not
    // exceed the payload length.
    if (!(formA || formB) || length < 16 || ReadPayloadU16(context, 0) > length)
        return false;
    // Once the header is accepted the function reports true even if the outer layer is refused, so
    // CheckTcpPayload stops trying further checks.
    if (!EnterLayer(context, PROTO_MOBILE_FEIXIN))
        return true;
    // Kind 1 is tried first as an ACK, then the answer form, then the table rows in their listed
    // order; the first match wins. No match leaves only PROTO_MOBILE_FEIXIN.
    if (IsMobileFeixinKind(context, 1)) {
        EnterLayer(context, PROTO_MOBLIE_FEIXIN_ACK);
        return true;
    }
    if (IsMobileFeixinAnswer(context)) {
        EnterLayer(context, PROTO_MOBLIE_FEIXIN_ANSWER);
        return true;
    }
    for (const PRECodeProtocol& row : kMobileFeixinKinds) {
        if (IsMobileFeixinKind(context, row.code)) {
            EnterLayer(context, row.protocol);
            break;
        }
    }
    return true;
}

// Looked up by the 16-bit word at payload offset 5. Codes 87 and 88 share one protocol, as do 108
// and 131; unlisted codes fall to PROTO_MOBILE_QQ_OTHER_IM_COMMAND.
const PRECodeProtocol kMobileQqCommands[] = {
    {73, PROTO_MOBILE_QQ_LOGIN},           {80, PROTO_MOBILE_QQ_GET_FRIEND_LIST},
    {81, PROTO_MOBILE_QQ_LOGOUT},          {85, PROTO_MOBILE_QQ_SEND_MESSAGE},
    {86, PROTO_MOBILE_QQ_RECEIVE_MESSAGE}, {87, PROTO_MOBILE_QQ_CHANGE_STATUS},
    {88, PROTO_MOBILE_QQ_CHANGE_STATUS},   {90, PROTO_MOBILE_QQ_GET_USER_INFORMATION},
    {94, PROTO_MOBILE_QQ_DELETE_FRIEND},   {105, PROTO_MOBILE_QQ_WEATHER},
    {106, PROTO_MOBILE_QQ_SIGNATURE_OPERATION}, {107, PROTO_MOBILE_QQ_GET_FRIEND_ONLINE},
    {108, PROTO_MOBILE_QQ_DOWNLOAD_GROUP_FRIEND}, {131, PROTO_MOBILE_QQ_DOWNLOAD_GROUP_FRIEND},
    {113, PROTO_MOBILE_QQ_KEEP_ALIVE},     {114, PROTO_MOBILE_QQ_ADD_FRIEND},
    {130, PROTO_MOBILE_QQ_MEMO_OPERATION}, {139, PROTO_MOBILE_QQ_SERVER_DETECT},
    {149, PROTO_MOBILE_QQ_VERIFY_MESSAGE},
};

// Declared ahead because its definition follows the public resolvers, while CheckTcpPayload calls
// it.
int CheckCommonPayload(BVPRE_RECOGNISING_CONTEXT* context, bool checkedPort);

// The built-in checks of TCP after an empty port entry; the first that holds
// decides. Checks that need a port run only when a port is in kCheckedPorts.
// Out of line, so that a bound port takes a short path.
__attribute__((noinline)) int CheckTcpPayload(BVPRE_RECOGNISING_CONTEXT* context)
{
    const uint32_t s = context->sourcePort;
    const uint32_t d = context->destinationPort;
    const uint32_t length = PayloadLength(context);
    const uint32_t firstWord = ReadPayloadU16(context, 0);
    const bool checkedPort = HasCheckedPort(context);

    // The order of the checks matters because the first that holds returns; for example, a
    // port-910 frame is Cayman even if its payload begins with "8=FIX".
    if (checkedPort) {
        if (OnCheckedPort<910>(context))
            return EnterPayload(context, PROTO_CAYMAN);
        if (OnCheckedPort<3689>(context) && firstWord != 0)
            return EnterPayload(context, PROTO_DAAP);
    }
    // The signature: a first word of 0x0500, and a third byte below 20 whenever the payload has
    // one.
    const bool dceSignature = firstWord == 0x0500 && (length < 3 || ReadPayloadU8(context, 2) < 20);
    // Port 135 alone also suffices, which is why this check sits outside the checkedPort blocks.
    // The nonzero-first-word test only matters for that port branch, since the signature already
    // implies it.
    if ((IsPort(context, 135) || dceSignature) && firstWord != 0)
        return EnterPayload(context, PROTO_DCE);
    if (checkedPort) {
        if (OnServerPort<4662>(context))
            return EnterPayload(context, PROTO_EMULE_460);
        // The whole first word must be a listed text code; EnterWithKind then adds the sub-layer
        // from the same table.
        if (OnCheckedPort<8080>(context) && FindCodeProtocol(kFeixinTextCodes, firstWord))
            return EnterWithKind(context, PROTO_FEIXIN, kFeixinTextCodes, firstWord);
    }
    if (PayloadBeginsWith(context, "8=FIX", 5))
        return EnterPayload(context, PROTO_FIX);
    if (checkedPort) {
        if (OnCheckedPort<8200>(context))
            return EnterPayload(context, PROTO_TRIVNET1);
        if (OnCheckedPort<1414>(context) && PayloadBeginsWith(context, "TSH ", 4))
            return EnterPayload(context, PROTO_IBM_MQSERIES);
        if (OnCheckedPort<102>(context) && firstWord != 0)
            return EnterPayload(context, PROTO_ISO_TP_8073);
        // Does its own 8080 and 8000 port checks and returns true only after entering a layer. It
        // sits after the 8080 text-code check, so a text code wins over the binary header.
        if (RecogniseMobileFeixin(context))
            return 1;
        // First byte 2 on port 14000 or 13001; the command word is read at offset 5.
        if ((OnCheckedPort<14000>(context) || OnCheckedPort<13001>(context)) && ReadPayloadU8(context, 0) == 2)
            return EnterWithKind(context, PROTO_MOBILE_QQ, kMobileQqCommands, ReadPayloadU16(context, 5),
                                 PROTO_MOBILE_QQ_OTHER_IM_COMMAND);
        // A payload shorter than 4 bytes reads 0 and so counts as Modbus.
        if ((s == kModbusPort && IsAbove1024(d)) ||
            (IsAbove1024(s) && d == kModbusPort && ReadPayloadU16(context, 2) == 0))
            return EnterPayload(context, PROTO_MODBUS);
        if (OnServerPort<8008>(context))
            return EnterPayload(context, PROTO_PPLIVE);
    }
    if (PayloadBeginsWith(context, "8=STEP", 6))
        return EnterPayload(context, PROTO_STEP);
    // The common checks begin with the TCP port table, which was just found
    // empty for this very port.
    if (const int common = CheckCommonPayload(context, checkedPort))
        return common;
    // Reached only when no built-in check held and the TCP port table gave nothing.
    return EnterPayload(context, PROTO_TCP_OTHER);
}

// ---- UDP checks ---------------------------------------------------------------------

// Function codes of the three device protocols below JBKLAN.
const PRECodeProtocol kJbk3000Codes[] = {
    {0x13, PROTO_JBK3000_13H}, {0x30, PROTO_JBK3000_30H}, {0x40, PROTO_JBK3000_40H}, {0x41, PROTO_JBK3000_41H},
    {0x42, PROTO_JBK3000_42H}, {0x43, PROTO_JBK3000_43H}, {0x44, PROTO_JBK3000_44H}, {0x45, PROTO_JBK3000_45H},
    {0x46, PROTO_JBK3000_46H}, {0x4C, PROTO_JBK3000_4CH}, {0x4D, PROTO_JBK3000_4DH}, {0x50, PROTO_JBK3000_50H},
    {0x51, PROTO_JBK3000_51H}, {0x53, PROTO_JBK3000_53H}, {0x54, PROTO_JBK3000_54H}, {0x57, PROTO_JBK3000_57H},
    {0x58, PROTO_JBK3000_58H}, {0x59, PROTO_JBK3000_59H}, {0x5A, PROTO_JBK3000_5AH}, {0x5B, PROTO_JBK3000_5BH},
    {0x5C, PROTO_JBK3000_5CH}, {0x5E, PROTO_JBK3000_5EH}, {0x5F, PROTO_JBK3000_5FH}, {0x60, PROTO_JBK3000_60H},
    {0x71, PROTO_JBK3000_71H}, {0x72, PROTO_JBK3000_72H}, {0x73, PROTO_JBK3000_73H}, {0x74, PROTO_JBK3000_74H},
    {0x75, PROTO_JBK3000_75H}, {0xC0, PROTO_JBK3000_C0H}, {0xC1, PROTO_JBK3000_C1H}, {0xC2, PROTO_JBK3000_C2H},
    {0xC3, PROTO_JBK3000_C3H},
};
// Looked up by the byte at payload offset 13, per RecogniseJbkLan.
const PRECodeProtocol kJbkManagerCodes[] = {
    {0x01, PROTO_JBKMANAGER_01H}, {0x02, PROTO_JBKMANAGER_02H}, {0x03, PROTO_JBKMANAGER_03H},
};
const PRECodeProtocol kXt9712Codes[] = {
    {0x10, PROTO_XT9712_10H}, {0x11, PROTO_XT9712_11H}, {0x20, PROTO_XT9712_20H}, {0x21, PROTO_XT9712_21H},
    {0x22, PROTO_XT9712_22H}, {0x23, PROTO_XT9712_23H}, {0x24, PROTO_XT9712_24H}, {0x25, PROTO_XT9712_25H},
    {0x26, PROTO_XT9712_26H}, {0x30, PROTO_XT9712_30H}, {0x31, PROTO_XT9712_31H}, {0x32, PROTO_XT9712_32H},
    {0x33, PROTO_XT9712_33H}, {0x35, PROTO_XT9712_35H}, {0x40, PROTO_XT9712_40H}, {0xA0, PROTO_XT9712_A0H},
    {0xA1, PROTO_XT9712_A1H}, {0xA2, PROTO_XT9712_A2H}, {0xA3, PROTO_XT9712_A3H}, {0xA4, PROTO_XT9712_A4H},
    {0xB0, PROTO_XT9712_B0H}, {0xB1, PROTO_XT9712_B1H}, {0xB2, PROTO_XT9712_B2H}, {0xB3, PROTO_XT9712_B3H},
    {0xF1, PROTO_XT9712_F1H}, {0xF2, PROTO_XT9712_F2H},
};

// The device below JBKLAN, then its function code (OTHER when the code has
// no record or lies beyond the payload).
template <size_t N>
void EnterJbkDevice(BVPRE_RECOGNISING_CONTEXT* context, uint16_t device, const PRECodeProtocol (&codes)[N],
                    uint32_t codeOffset, uint16_t other)
{
    if (!EnterLayer(context, device))
        return;
    // The code byte is read only when its offset lies inside the payload. A zero from the lookup,
    // as for an unlisted code, also selects `other` below.
    const uint16_t code =
        codeOffset < PayloadLength(context) ? FindCodeProtocol(codes, ReadPayloadU8(context, codeOffset)) : 0;
    EnterLayer(context, code ? code : other);
}

// Byte 9 picks the device and the offset of its function code: 3 is JBK3000 at 18, 4 is JBKMANAGER
// at 13, 2 is XT9712 at 15. Any other value leaves only JBKLAN. The result is always 1, so
// CheckUdpPayload stops here.
int RecogniseJbkLan(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!EnterLayer(context, PROTO_JBKLAN))
        return 1;
    switch (ReadPayloadU8(context, 9)) {
    case 3:
        EnterJbkDevice(context, PROTO_JBK3000, kJbk3000Codes, 18, PROTO_JBK3000_OTHER);
        break;
    case 4:
        EnterJbkDevice(context, PROTO_JBKMANAGER, kJbkManagerCodes, 13, PROTO_JBKMANAGER_OTHER);
        break;
    case 2:
        EnterJbkDevice(context, PROTO_XT9712, kXt9712Codes, 15, PROTO_XT9712_OTHER);
        break;
    default:
        break;
    }
    return 1;
}

// Looked up by the 16-bit word at offset 3 for UDP port 8000 with first byte 2. Several codes
// share a protocol (9, 11, 167 and 168 are all ADD_FRIEND), and unlisted codes become
// PROTO_QQ_OTHER_IM.
const PRECodeProtocol kQqCommands[] = {
    {1, PROTO_QQ_LOGOUT},         {2, PROTO_QQ_KEEP_ALIVE},          {4, PROTO_QQ_UPDATE_USER_INFORMATION},
    {5, PROTO_QQ_SEARCH_USER},    {6, PROTO_QQ_GET_USER_INFORMATION}, {9, PROTO_QQ_ADD_FRIEND},
    {11, PROTO_QQ_ADD_FRIEND},    {167, PROTO_QQ_ADD_FRIEND},        {168, PROTO_QQ_ADD_FRIEND},
    {10, PROTO_QQ_DELETE_FRIEND}, {13, PROTO_QQ_CHANGE_STATUS},      {18, PROTO_QQ_ACK_SYSTERM_MESSAGE},
    {22, PROTO_QQ_SEND_MSG},      {205, PROTO_QQ_SEND_MSG},          {23, PROTO_QQ_RECV_MSG},
    {206, PROTO_QQ_RECV_MSG},     {28, PROTO_QQ_DELETE_ME},          {29, PROTO_QQ_REQUEST_KEY},
    {34, PROTO_QQ_LOGIN},         {38, PROTO_QQ_GET_FRIEND_LIST},    {39, PROTO_QQ_GET_FRIEND_ONLINE},
    {45, PROTO_QQ_SEND_SMS},      {48, PROTO_QQ_QUN_COMMAND},        {49, PROTO_QQ_TEST_CONNECT},
    {60, PROTO_QQ_GROUP_NAME_OPTION}, {61, PROTO_QQ_UPLOAD_GROUP_FRIEND}, {62, PROTO_QQ_MEMO_OPERATION},
    {88, PROTO_QQ_DOWNLOAD_GROUP_FRIEND}, {92, PROTO_QQ_GET_LEVEL},  {97, PROTO_QQ_ADVANCED_SEARCH},
    {98, PROTO_QQ_REQUEST_LOGIN_TOKEN}, {186, PROTO_QQ_REQUEST_LOGIN_TOKEN},
    {101, PROTO_QQ_REQUEST_EXTRA_INFORMATION}, {102, PROTO_QQ_TEMP_SESSION_OPERATION},
    {103, PROTO_QQ_SIGNATURE_OPERATION}, {128, PROTO_QQ_RECEIVE_SYSTERM_MESSAGE},
    {129, PROTO_QQ_RECEIVE_FRIEND_CHANGE_STATUS}, {145, PROTO_QQ_SERVER_DETECT},
    {166, PROTO_QQ_WEATHER},      {218, PROTO_QQ_LOGIN_LOCATION_CHECK},
};

// RTP payload types this step knows: the class and then the codec.
struct PRERtpClass {
    // Compared with the second payload byte after the marker bit is masked off (b1 & 0x7F).
    uint32_t payloadType;
    uint16_t mediaClass;
    uint16_t codec;  // 0: none
};
// Types 0 and 8 both give G.711; type 9 enters the audio class with no codec layer.
const PRERtpClass kRtpClasses[] = {
    {33, PROTO_RTP_AV, PROTO_RTP_MP2T},       {0, PROTO_RTP_AUDIO, PROTO_RTP_G_711},
    {8, PROTO_RTP_AUDIO, PROTO_RTP_G_711},    {3, PROTO_RTP_AUDIO, PROTO_RTP_GSM},
    {4, PROTO_RTP_AUDIO, PROTO_RTP_G_723},    {9, PROTO_RTP_AUDIO, 0},
    {15, PROTO_RTP_AUDIO, PROTO_RTP_G_728},   {18, PROTO_RTP_AUDIO, PROTO_RTP_G_729},
    {31, PROTO_RTP_VIDEO, PROTO_RTP_H_261},   {34, PROTO_RTP_VIDEO, PROTO_RTP_H_263},
};

// Linear search; the first matching row wins, and an unlisted payload type gives nullptr, so
// CheckUdpPayload falls through to UDP_OTHER.
const PRERtpClass* FindRtpClass(uint32_t payloadType)
{
    for (const PRERtpClass& row : kRtpClasses)
        if (row.payloadType == payloadType)
            return &row;
    return nullptr;
}

int EnterRtp(BVPRE_RECOGNISING_CONTEXT* context, const PRERtpClass& rtpClass)
{
    // The codec layer is entered only when both outer layers were accepted and the row names a
    // codec.
    if (EnterLayer(context, PROTO_RTP) && EnterLayer(context, rtpClass.mediaClass) && rtpClass.codec)
        EnterLayer(context, rtpClass.codec);
    return 1;
}

// The built-in checks of UDP after an empty port entry; the first that holds decides.
int ResolveCommonPortWith(BVPRE_RECOGNISING_CONTEXT* context, bool checkedPort);

// The built-in checks of UDP after an empty port entry; the first that holds
// decides. Checks that need a port run only when a port is in kCheckedPorts.
// Out of line, so that a bound port takes a short path.
__attribute__((noinline)) int CheckUdpPayload(BVPRE_RECOGNISING_CONTEXT* context)
{
    // A byte the payload lacks reads as 0, so short payloads simply fail the byte tests below.
    const uint32_t b0 = ReadPayloadU8(context, 0);
    const uint32_t b1 = ReadPayloadU8(context, 1);
    const bool checkedPort = HasCheckedPort(context);

    if (checkedPort) {
        if (OnServerPort<4672>(context))
            return EnterPayload(context, PROTO_EMULE_460);
        if (OnCheckedPort<9600>(context))
            return EnterPayload(context, PROTO_FINS);
    }
    // The JBKLAN signature (0x68 at bytes 0 and 3) needs no port and comes before the L2F and
    // MEGACO checks.
    if (b0 == 0x68 && ReadPayloadU8(context, 3) == 0x68)
        return RecogniseJbkLan(context);
    // The low nibble of byte 1 tells the two port-1701 protocols apart: 1 here is L2F, while 2 is
    // taken later as L2TP in CheckCommonPayload.
    if (checkedPort && OnCheckedPort<1701>(context) && (b1 & 0x0F) == 1)
        return EnterPayload(context, PROTO_L2F);
    // Either the "MEGA" signature on any port or port 2944 alone is enough.
    if (PayloadBeginsWith(context, "MEGA", 4) || (checkedPort && OnCheckedPort<2944>(context)))
        return EnterPayload(context, PROTO_MEGACO);
    if (checkedPort) {
        if (OnServerPort<4004>(context))
            return EnterPayload(context, PROTO_PPLIVE);
        if (OnCheckedPort<8000>(context) && b0 == 2)
            return EnterWithKind(context, PROTO_QQ, kQqCommands, ReadPayloadU16(context, 3), PROTO_QQ_OTHER_IM);
    }
    // UDP frames also consult the TCP port table and the common checks before the RTP guesses, so
    // a port bound only for TCP still decides a UDP frame here.
    if (const int common = ResolveCommonPortWith(context, checkedPort))
        return common;
    // The top two bits being 10 is RTP/RTCP version 2. RTCP packet types 200 to 204 are tested
    // first, on the whole second byte.
    const bool rtpVersion = (b0 & 0xC0) == 0x80;
    if (rtpVersion && b1 >= 200 && b1 <= 204)
        return EnterPayload(context, PROTO_RTCP);
    if (rtpVersion) {
        // The marker bit is dropped first; for example, b1 = 0x80 gives type 0, which is audio
        // G.711.
        if (const PRERtpClass* rtpClass = FindRtpClass(b1 & 0x7F))
            return EnterRtp(context, *rtpClass);
    }
    return EnterPayload(context, PROTO_UDP_OTHER);
}

// Looks the chosen port up; -1 when its entry is empty.
int ResolvePort(BVPRE_RECOGNISING_CONTEXT* context, PRELookupTable table)
{
    // The port is chosen against the same table it is then looked up in, so a high destination is
    // picked only when that table binds it.
    return EnterTableBinding(context, table, ChoosePort(context, table));
}

// TCP or UDP header: ports published for the steps above, header pending.
template <class Resolve>
int RecogniseTransport(BVPRE_RECOGNISING_CONTEXT* context, uint16_t protocol, uint32_t headerLength,
                       Resolve resolve)
{
    // A refused transport layer ends the step with 1, without reading the ports.
    if (!EnterLayer(context, protocol))
        return 1;
    // The destination is the 16-bit word at offset 2 and the source the one at 0. Both land in the
    // context fields that ChoosePort, IsPort and every check read, so they are set before resolve
    // runs.
    ScratchValueGuard destinationPort(context->destinationPort, ReadLayerU16(context, 2));
    ScratchValueGuard sourcePort(context->sourcePort, ReadLayerU16(context, 0));
    // resolve runs only when IsPendingHeaderPresent confirms the header set here; otherwise the
    // frame stays at the bare TCP or UDP layer.
    SetPendingHeader(context, headerLength);
    if (IsPendingHeaderPresent(context))
        resolve(context);
    return 1;
}

}  // namespace

// The data offset is the upper nibble of byte 12, counted in 32-bit words; `(b >> 2) & 0x3C`
// equals nibble × 4. For example, byte 0x50 gives 20 and 0xF0 gives 60.
int RecogniseTcp(BVPRE_RECOGNISING_CONTEXT* context)
{
    // The data offset field times 4; no lower bound is applied.
    const uint32_t headerLength = (ReadPayloadU8(context, 12) >> 2) & 0x3C;
    return RecogniseTransport(context, PROTO_TCP, headerLength, ResolveTcpPort);
}

int RecogniseUdp(BVPRE_RECOGNISING_CONTEXT* context)
{
    // UDP has no length-dependent header, so the fixed 8 is used.
    return RecogniseTransport(context, PROTO_UDP, kUdpHeaderLength, ResolveUdpPort);
}

// The TCP port table decides first; only a negative result (an empty entry) falls through to the
// built-in checks. Any other result is returned unchanged.
int ResolveTcpPort(BVPRE_RECOGNISING_CONTEXT* context)
{
    const int bound = ResolvePort(context, PRE_TABLE_TCP_PORT);
    return bound >= 0 ? bound : CheckTcpPayload(context);
}

// Same order for UDP, against its own table.
int ResolveUdpPort(BVPRE_RECOGNISING_CONTEXT* context)
{
    const int bound = ResolvePort(context, PRE_TABLE_UDP_PORT);
    return bound >= 0 ? bound : CheckUdpPayload(context);
}

namespace {

// The common checks after the TCP port table; 0 when none holds.
int CheckCommonPayload(BVPRE_RECOGNISING_CONTEXT* context, bool checkedPort)
{
    const uint32_t s = context->sourcePort;
    const uint32_t d = context->destinationPort;
    if (checkedPort) {
        // The counterpart of the Modbus test in CheckTcpPayload: toward 502 with a nonzero word at
        // offset 2. On TCP the first alternative was already taken as Modbus, so here it is
        // reached only from UDP or ResolveCommonPort.
        if ((s == kModbusPort && IsAbove1024(d)) ||
            (IsAbove1024(s) && d == kModbusPort && ReadPayloadU16(context, 2) != 0))
            return EnterPayload(context, PROTO_ASA_AAPL);
        if (OnCheckedPort<67>(context)) {
            // DHCP is recognised only when at least 240 bytes remain, so the 32-bit read at 236 is
            // in range.
            if (EnterLayer(context, PROTO_BOOTP) && context->remainingLength >= 240 &&
                ReadLayerU32(context, 236) == 0x63825363) {  // the DHCP magic cookie
                // The 236-byte BOOTP fixed part becomes the pending header before the DHCP layer
                // is entered.
                SetPendingHeader(context, 236);
                EnterLayer(context, PROTO_DHCP);
            }
            // Every port-67 frame ends here with 1, even without the cookie, so no later check
            // sees it.
            return 1;
        }
        if (OnCheckedPort<1089>(context) || OnCheckedPort<1090>(context) || OnCheckedPort<1091>(context) ||
            OnCheckedPort<3622>(context))
            return EnterPayload(context, PROTO_FF);
        // Both directions count, but the other side must be above 1024; for example, 8080 paired
        // with 1024 does not match.
        if ((s == kHttpProxyPort && IsAbove1024(d)) || (IsAbove1024(s) && d == kHttpProxyPort))
            return EnterPayload(context, PROTO_HTTP_PROXY);
        if (OnCheckedPort<1701>(context) && (ReadPayloadU8(context, 1) & 0x0F) == 2)
            return EnterPayload(context, PROTO_L2TP);
    }
    if (PayloadBeginsWith(context, "RTPS", 4))
        return EnterPayload(context, PROTO_RTPS);
    // 0 means no check held: CheckTcpPayload then falls to TCP_OTHER, while CheckUdpPayload goes
    // on to its RTP guesses.
    return 0;
}

// The TCP port table is consulted even when the caller is the UDP step.
int ResolveCommonPortWith(BVPRE_RECOGNISING_CONTEXT* context, bool checkedPort)
{
    const int bound = ResolvePort(context, PRE_TABLE_TCP_PORT);
    return bound >= 0 ? bound : CheckCommonPayload(context, checkedPort);
}

}  // namespace

// Computes checkedPort itself, for callers that come without it.
int ResolveCommonPort(BVPRE_RECOGNISING_CONTEXT* context)
{
    return ResolveCommonPortWith(context, HasCheckedPort(context));
}

// ---- Port-table handlers ------------------------------------------------------------------

int RecogniseFtp(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!EnterLayer(context, PROTO_FTP))
        return 1;
    // Ports other than 21 and 20 leave only the FTP layer.
    if (IsPort(context, 21))
        EnterLayer(context, PROTO_FTP_CTRL);
    else if (IsPort(context, 20))
        EnterLayer(context, PROTO_FTP_DATA);
    return 1;
}

int RecogniseLpd(BVPRE_RECOGNISING_CONTEXT* context)
{
    EnterLayer(context, PROTO_LPD);
    return 1;
}

int RecogniseDns(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!EnterLayer(context, PROTO_DNS))
        return 1;
    // The high bit of byte 2 is the DNS QR flag, and the low nibble of byte 3 is RCODE. A response
    // with a nonzero RCODE becomes DNS_ERROR; a query ignores RCODE.
    const bool response = ReadLayerU8(context, 2) & 0x80;
    const uint32_t responseCode = ReadLayerU8(context, 3) & 0x0F;
    if (!response)
        EnterLayer(context, PROTO_DNS_QUERY);
    else
        EnterLayer(context, responseCode ? PROTO_DNS_ERROR : PROTO_DNS_RESPONSE);
    return 1;
}

int RecogniseNetbios(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!EnterLayer(context, PROTO_NETBIOS))
        return 1;
    // Port 138 is datagram and 137 is name service. On 139 the 4-byte session header is set before
    // SMB is tried; any other port goes to RecogniseNetbiosMessage.
    if (IsPort(context, 138)) {
        EnterLayer(context, PROTO_NBDGM);
    } else if (IsPort(context, 137)) {
        EnterLayer(context, PROTO_NBNS);
    } else if (IsPort(context, 139)) {
        if (EnterLayer(context, PROTO_NBSSN)) {
            SetPendingHeader(context, 4);  // the session message header
            if (IsPendingHeaderPresent(context))
                RecogniseSmb(context);
        }
    } else {
        RecogniseNetbiosMessage(context);
    }
    return 1;
}

int RecognisePtp(BVPRE_RECOGNISING_CONTEXT* context)
{
    static const PRECodeProtocol kMessages[] = {
        {0x0B, PROTO_IEEE1588_ANNOUNCE}, {0x02, PROTO_IEEE1588_DELAY_REQ}, {0x00, PROTO_IEEE1588_SYNC},
    };
    // The whole first byte is looked up, without masking, so only the exact values 0x0B, 0x02 and
    // 0x00 get a sub-layer.
    return EnterWithKind(context, PROTO_IEEE_1588_3001, kMessages, ReadPayloadU8(context, 0));
}

int RecogniseAppleTalkTunnel(BVPRE_RECOGNISING_CONTEXT* context)
{
    static const PRECodeProtocol kAurpKinds[] = {
        {1, PROTO_AURP_RIREQ},   {2, PROTO_AURP_RIRSP},   {3, PROTO_AURP_RIACK},   {4, PROTO_AURP_RIUPD},
        {5, PROTO_AURP_RDWN},    {6, PROTO_AURP_ZONEREQ}, {7, PROTO_AURP_ZONERSP}, {8, PROTO_AURP_OPENREQ},
        {9, PROTO_AURP_OPENRSP}, {14, PROTO_AURP_TICKLE}, {15, PROTO_AURP_TACK},
    };
    // The 22-byte minimum keeps the 16-bit read at offset 20 in range. A frame too short keeps
    // only the ATALK layer.
    if (!EnterLayer(context, PROTO_ATALK) || context->remainingLength < 22)
        return 1;
    // 3 is AURP, whose kind word at 26 is read only when 28 bytes remain. 2 is long DDP and 1 is
    // short DDP; other values stop at ATALK.
    switch (ReadLayerU16(context, 20)) {
    case 3:
        if (EnterLayer(context, PROTO_AURP) && context->remainingLength >= 28)
            EnterCodeKind(context, kAurpKinds, ReadLayerU16(context, 26));
        break;
    case 2:
        EnterLayer(context, PROTO_LONG_DDP_2296);
        break;
    case 1:
        EnterLayer(context, PROTO_SHORT_DDP_2297);
        break;
    default:
        break;
    }
    return 1;
}

int RecogniseCnIp(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!EnterLayer(context, PROTO_CN_IP))
        return 1;
    // The type byte is read before the 20-byte pending header is set. LON is entered only when
    // that header is present and the type is 1.
    const uint32_t type = ReadLayerU8(context, 3);
    SetPendingHeader(context, 20);
    if (IsPendingHeaderPresent(context) && type == 1)
        EnterLayer(context, PROTO_LON);
    return 1;
}

int RecogniseGtpUser(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!EnterLayer(context, PROTO_GTP_U))
        return 1;
    // A negative length from GetGtpHeaderLength ends the step with only the GTP_U layer.
    const int headerLength = GetGtpHeaderLength(context);
    if (headerLength < 0)
        return 1;
    SetPendingHeader(context, static_cast<uint32_t>(headerLength));
    if (!IsPendingHeaderPresent(context))
        return 1;
    // The carried packet's version nibble tells IPv6 from IPv4.
    if ((ReadPayloadU8(context, 0) >> 4) == 6)
        return EnterLayer(context, PROTO_IPV6) ? ContinueIPv6(context) : 1;
    // Any version nibble other than 6 is taken as IPv4.
    return EnterLayer(context, PROTO_IP) ? ContinueIPv4(context) : 1;
}

int RecogniseRip(BVPRE_RECOGNISING_CONTEXT* context)
{
    static const PRECodeProtocol kVersions[] = {
        {1, PROTO_RIPV1}, {2, PROTO_RIPV2}, {3, PROTO_RIPV3}, {4, PROTO_RIPV4},
    };
    // The version is byte 1; values outside 1 to 4 get no sub-layer.
    return EnterWithKind(context, PROTO_RIP, kVersions, ReadPayloadU8(context, 1));
}

// Only the first 16-bit word 0x4558 gives a sub-layer.
int RecogniseZigbee(BVPRE_RECOGNISING_CONTEXT* context)
{
    static const PRECodeProtocol kEncapsulations[] = {
        {0x4558, PROTO_IEEE_802_15_4_4014},  // "EX"
    };
    return EnterWithKind(context, PROTO_ZIGBEE, kEncapsulations, ReadPayloadU16(context, 0));
}
