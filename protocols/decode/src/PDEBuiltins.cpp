// The 25 built-in functions of decode scripts, run on the current layer.
#include "PDEContext.h"
#include "PDELogic.h"
#include "bvfmt.h"
#include "bvtext.h"

#include <algorithm>
#include <cstring>

using namespace pdetext;

namespace {

// Argument `index` worked out after compiling (calls are resolved with
// their script); null when there is no such argument.
const CBVArgument* ArgumentAt(const SCRIPT_FUNC_CALL& call, size_t index)
{
    return index < call.compiled.size() ? &call.compiled[index] : nullptr;
}

// An argument that is blank or missing.
bool Blank(const SCRIPT_FUNC_CALL& call, size_t index)
{
    const CBVArgument* argument = ArgumentAt(call, index);
    return !argument || argument->text.empty();
}

// A signed decimal text is read as it stands (it may be negative); any
// other text is an expression.
int64_t NumberOrExpression(CBVScriptRunner& runner, const SCRIPT_FUNC_CALL& call, size_t index)
{
    const CBVArgument* argument = ArgumentAt(call, index);
    if (!argument)
        return 0;
    return argument->isInteger ? argument->integer : argument->expression.Evaluate(runner.m_variables);
}

// A decimal number as it stands, else 0.
int64_t DecimalArgument(const SCRIPT_FUNC_CALL& call, size_t index)
{
    const CBVArgument* argument = ArgumentAt(call, index);
    return argument && argument->isInteger ? argument->integer : 0;
}

int64_t Expression(CBVScriptRunner& runner, const SCRIPT_FUNC_CALL& call, size_t index)
{
    const CBVArgument* argument = ArgumentAt(call, index);
    return argument ? argument->expression.Evaluate(runner.m_variables) : 0;
}

uint32_t Low32(int64_t value) { return static_cast<uint32_t>(value); }

// Bytes of a layer of the packet that lie within the captured data, else null.
const unsigned char* PacketLayer(CPDEDecodeContextImpl& context, uint16_t protocol, uint32_t needed)
{
    // Returns null when the packet is missing or has no layer for `protocol`. The sum is taken in
    // 64 bits so that a layer offset near 2^32 plus `needed` cannot wrap past the captured-length
    // check. This is why callers can index up to `needed - 1` bytes without checking again.
    const BV_PACKET* packet = context.Packet();
    const BV_PACKET_LAYER* layer = packet ? packet->FindLayerItem(protocol) : nullptr;
    if (!layer || static_cast<uint64_t>(layer->offset) + needed > context.CapturedLength())
        return nullptr;
    return context.Data() + layer->offset;
}

// Reads a big-endian number of `length` bytes at `offset` within the layer at `depth`. Callers
// pass 0 for the current layer and 1 for the parent layer. For example, bytes 12 34 with a length
// of 2 give 0x1234. A zero length, absent data or a range past the captured end all give 0.
uint64_t ReadValue(CPDEDecodeContextImpl& context, int depth, const SCRIPT_FUNC_CALL& call, CBVScriptRunner& runner)
{
    const uint32_t offset = Low32(Expression(runner, call, 0));
    // Only the low byte of the evaluated length is kept, so 257 reads 1 byte and 256 reads
    // nothing.
    const uint32_t length = static_cast<uint8_t>(Expression(runner, call, 1));
    uint32_t base = 0;
    context.GetLayerOffset(depth, &base);
    const uint64_t start = static_cast<uint64_t>(base) + offset;
    if (!context.Data() || length == 0 || start + length > context.CapturedLength())
        return 0;
    uint64_t value = 0;
    for (uint32_t i = 0; i < length; ++i)
        value = value << 8 | context.Data()[start + i];
    return value;
}

// Searches the captured bytes from the current position for the needle that was compiled with the
// call. The first argument only has to be present. The result is the match's distance from the
// current position, or -1 when nothing is found.
int64_t FindString(CBVScriptRunner& runner, const SCRIPT_FUNC_CALL& call)
{
    CPDEDecodeContextImpl& context = *runner.m_context;
    if (call.arguments.empty())
        return -1;
    const std::u16string& needle = call.needle;
    const unsigned char* layer = nullptr;
    context.GetLayerData(0, &layer);
    if (!layer || needle.empty())
        return -1;
    const uint32_t position = context.Position();
    uint64_t window = context.CapturedLength() - position;
    if (call.arguments.size() > 1) {
        // The limit is cast to unsigned, so a negative second argument becomes huge and leaves the
        // window at the captured end.
        const uint64_t limit = static_cast<uint64_t>(Expression(runner, call, 1));
        window = std::min(window, limit);
    }
    const unsigned char* data = context.Data() + position;
    if (needle.size() > window)
        return -1;
    // A character above 255 matches no byte.
    for (char16_t c : needle)
        if (c > 0xFF)
            return -1;
    const unsigned char first = static_cast<unsigned char>(needle[0]);
    // `last` is the final start position at which the whole needle still fits. With a window of 10
    // and a needle of 3, starts 0 to 7 are tried.
    const unsigned char* const last = data + (window - needle.size());
    for (const unsigned char* p = data; p <= last; ++p) {
        // memchr jumps straight to the next occurrence of the first character. The +1 keeps `last`
        // itself in range, and a miss ends the search.
        p = static_cast<const unsigned char*>(std::memchr(p, first, static_cast<size_t>(last - p) + 1));
        if (!p)
            return -1;
        size_t k = 1;
        // Comparing a char16_t with a byte is sound here because every needle character was
        // checked above to be at most 0xFF.
        while (k < needle.size() && p[k] == needle[k])
            ++k;
        if (k == needle.size())
            return p - data;
    }
    return -1;
}

// Rejects C0 controls, DEL and the C1 range, the surrogate halves 0xD800 to 0xDFFF, and 0xFFFE and
// 0xFFFF. DecodeNull shows each rejected unit as '.'.
bool IsPrintableUnit(char16_t c)
{
    return c >= 0x20 && !(c >= 0x7F && c <= 0x9F) && !(c >= 0xD800 && c <= 0xDFFF) && c != 0xFFFE && c != 0xFFFF;
}

// Turns a zero-terminated string at the current position into a text field and then moves past it.
// The encoding digit is 0, 1 or 2, the digit that ArgumentsFit writes in place of ansi, utf8 or
// unicode. A nonzero byte order reads the 16-bit units big-endian.
void DecodeNull(CBVScriptRunner& runner, const SCRIPT_FUNC_CALL& call)
{
    CPDEDecodeContextImpl& context = *runner.m_context;
    const PDE_NODE_NAMES names = runner.KeyNames(call);
    const int encoding = static_cast<int>(DecimalArgument(call, 1));
    const int byteOrder = static_cast<int>(DecimalArgument(call, 2));
    const uint32_t start = context.Position();
    const uint32_t end = context.CapturedLength();
    const unsigned char* data = context.Data();
    // When no byte is left, or fewer than two bytes remain for the 16-bit encoding, no field is
    // added and the position does not move.
    if (start >= end || (encoding == 2 && end - start < 2))
        return;
    std::u16string& text = runner.m_text;
    text.clear();
    uint32_t length = 0;
    if (encoding == 0) {
        uint32_t p = start;
        for (; p < end && data[p]; ++p)
            text += data[p] >= 0x20 && data[p] <= 0x7E ? static_cast<char16_t>(data[p]) : u'.';
        // The terminator is counted. For example, bytes 41 42 00 give the text "AB" and a length
        // of 3.
        length = p - start + 1;
    } else if (encoding == 2) {
        uint32_t p = start, units = 0;
        while (end - p >= 2) {
            const char16_t unit = byteOrder ? static_cast<char16_t>(data[p] << 8 | data[p + 1])
                                            : static_cast<char16_t>(data[p + 1] << 8 | data[p]);
            p += 2;
            if (unit == 0)
                break;
            text += IsPrintableUnit(unit) ? unit : u'.';
            ++units;
        }
        // Two bytes per unit plus the two-byte terminator. Little-endian bytes 48 00 69 00 00 00
        // give "Hi" and a length of 6.
        length = 2 * units + 2;
    } else {
        uint32_t p = start;
        while (p < end && data[p])
            ++p;
        text = bvtext::FromUtf8(std::string_view(reinterpret_cast<const char*>(data + start), p - start));
        // The UTF-8 branch counts the terminator only when one was found before the captured end.
        length = p - start + (p < end ? 1 : 0);
    }
    context.AddTextField(names, text, static_cast<int>(start), static_cast<int>(length));
    // Moving by the same length makes the next field start just after the terminator.
    context.MoveData(static_cast<int>(length));
}

// Adds a text field whose text comes from the script rather than the packet bytes. A quoted value
// is used without its quotes. An unquoted value is looked up in the runner's table and turned into
// text by EntryText, or used as it stands if it is not found.
void Insert(CBVScriptRunner& runner, const SCRIPT_FUNC_CALL& call)
{
    CPDEDecodeContextImpl& context = *runner.m_context;
    const PDE_NODE_NAMES names = runner.KeyNames(call);
    const std::u16string& value = call.compiled[1].text;  // trimmed
    std::u16string& text = runner.m_text;
    if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"') {
        text.assign(value, 1, value.size() - 2);
    } else {
        const auto entry = runner.m_table->find(value);
        if (entry != runner.m_table->end())
            runner.EntryText(entry->second, text);
        else
            text = value;
    }
    const int length = static_cast<int>(Low32(Expression(runner, call, 2)));
    // 0xFFFFFFFF marks "no offset". Both a blank fourth argument and one that evaluates to -1
    // (0xFFFFFFFF after Low32) place the field at the current position.
    uint32_t offset = 0xFFFFFFFFu;
    if (!Blank(call, 3))
        offset = Low32(NumberOrExpression(runner, call, 3));
    if (offset == 0xFFFFFFFFu)
        offset = context.Position();
    context.AddTextField(names, text, static_cast<int>(offset), length);
}

} // namespace

// Runs a function that gives a value. Numeric results are returned. The three Format functions
// write their text into `text` when it is given and return 0. With no context, FindStr gives -1
// and every other function gives 0.
int64_t RunValueBuiltin(CBVScriptRunner& runner, const SCRIPT_FUNC_CALL& call, std::u16string* text)
{
    if (!runner.m_context)
        return call.id == FN_FINDSTR ? -1 : 0;
    CPDEDecodeContextImpl& context = *runner.m_context;
    uint32_t layerOffset = 0;
    context.GetLayerOffset(0, &layerOffset);
    switch (call.id) {
    case FN_GETCURROFFSET:
        // The result is relative to the current layer's start: a position of 54 with a layer
        // starting at 34 gives 20.
        return static_cast<uint32_t>(context.Position() - layerOffset);
    case FN_GETOFFSET:
        return context.Position();
    case FN_GETDECODEROFFSET:
        return layerOffset;
    case FN_GETPAYLOADLENGTH: {
        int payload = 0;
        context.GetPayloadLength(&payload);
        // A negative payload length is reported as 0.
        return std::max(payload, 0);
    }
    case FN_GETCAPTURELENGTH:
        return context.Packet() ? context.Packet()->capturedLength : 0;
    case FN_GETTOTALLENGTH: {
        const unsigned char* ip = PacketLayer(context, 14, 4);
        // Bytes 2 and 3 of layer 14, read big-endian: 00 3C gives 60.
        return ip ? (ip[2] << 8 | ip[3]) : 0;
    }
    case FN_GETIPHEADLENGTH: {
        const unsigned char* ip = PacketLayer(context, 14, 1);
        // The low nibble of the first byte times 4: 0x45 gives 20.
        return ip ? (ip[0] & 0x0F) * 4 : 0;
    }
    case FN_GETTCPHEADLENGTH: {
        const unsigned char* tcp = PacketLayer(context, 600, 13);
        // The high nibble of byte 12 times 4: 0x50 gives 20. Requiring 13 bytes makes sure byte 12
        // is captured.
        return tcp ? (tcp[12] >> 4) * 4 : 0;
    }
    case FN_FORMATIP:
    case FN_FORMATMAC:
    case FN_FORMATTIME: {
        const int64_t value = Expression(runner, call, 0);
        CBVDataFormat format;
        const char16_t* formatted = call.id == FN_FORMATIP    ? format.FormatIpAddress(Low32(value))
                                    : call.id == FN_FORMATMAC ? format.FormatMacAddress(static_cast<uint64_t>(value))
                                                              : format.FormatHiResTime(value);
        // The text is copied into `*text` while `format` is still in scope.
        if (text)
            *text = formatted;
        return 0;
    }
    case FN_STRTONUM:
        return Expression(runner, call, 0);
    case FN_GETUPPERPROTOCOL: {
        uint16_t protocol = 0;
        context.GetLayerProtocol(static_cast<int>(Low32(Expression(runner, call, 0))), &protocol);
        return protocol;
    }
    case FN_GETUPPEROFFSET: {
        uint32_t offset = 0;
        context.GetLayerOffset(static_cast<int>(Low32(Expression(runner, call, 0))), &offset);
        return offset;
    }
    case FN_FINDSTR:
        return FindString(runner, call);
    case FN_GETDATAVALUE:
        return static_cast<int64_t>(ReadValue(context, 0, call, runner));
    case FN_GETPARENTDATA:
        return static_cast<int64_t>(ReadValue(context, 1, call, runner));
    default:
        return 0;
    }
}

// Runs a function written as its own statement line. Each one changes the decode context and gives
// no result, and nothing happens without a context.
void RunStatementBuiltin(CBVScriptRunner& runner, const SCRIPT_FUNC_CALL& call)
{
    if (!runner.m_context)
        return;
    CPDEDecodeContextImpl& context = *runner.m_context;
    const auto& a = call.arguments;
    switch (call.id) {
    case FN_BLOCKEND: {
        int length = -1;
        // A blank argument passes -1 to EndNode, the same value the first BlockStart uses.
        if (!Blank(call, 0))
            length = static_cast<int>(Low32(NumberOrExpression(runner, call, 0)));
        context.EndNode(length);
        return;
    }
    case FN_SETNEXTPROTOCOL:
        context.PushProtocol(static_cast<uint16_t>(Expression(runner, call, 0)));
        return;
    case FN_BLOCKSTART: {
        const PDE_NODE_NAMES names = runner.KeyNames(call);
        // Only the first BlockStart of a run calls EndNode(-1) before opening its node.
        // m_blockStarted keeps later BlockStarts from repeating that call.
        if (!runner.m_blockStarted) {
            context.EndNode(-1);
            runner.m_blockStarted = 1;
        }
        context.BeginNode(names, 2);
        return;
    }
    case FN_DECODEREMAIN: {
        const PDE_NODE_NAMES names = runner.KeyNames(call);
        int length = -1;
        if (!Blank(call, 1))
            length = static_cast<int>(Low32(NumberOrExpression(runner, call, 1)));
        context.AddRemainField(names, length);
        return;
    }
    case FN_DECODEMORE: {
        const PDE_NODE_NAMES names = runner.KeyNames(call);
        context.AddHexBytesField(names, static_cast<int>(Low32(Expression(runner, call, 1))));
        return;
    }
    case FN_SETLENGTH:
        // The field is named by the raw argument text, not a compiled one. Only the low byte of
        // the length is passed, so 300 becomes 44.
        context.SetFieldLength(a[0].c_str(), static_cast<uint8_t>(Expression(runner, call, 1)));
        return;
    case FN_DECODENULL:
        DecodeNull(runner, call);
        return;
    case FN_INSERT:
        Insert(runner, call);
        return;
    default:
        return;
    }
}
