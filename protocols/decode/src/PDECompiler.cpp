// The decode-script compiler: one code item per statement line, checked as
// it is read, stopping at the first error with one error record.
#include "PDEScript.h"
#include "PDEScriptErrors.h"
#include "bvpre.h"
#include "bvtext.h"

#include <new>

using namespace pdetext;

// The index in this array is the function id: ParseFunctionCall assigns ids by position.
// ArgumentCountFits and IsStatementBuiltin test ranges of ids, so reordering the names changes
// which functions accept which argument counts and which may stand alone as statements.
const char16_t* const kBuiltinNames[FN_COUNT] = {
    u"GetCurrOffset", u"GetOffset", u"GetDecoderOffset", u"GetPayloadLength", u"GetCaptureLength",
    u"GetTotalLength", u"GetIPHeadLength", u"GetTCPHeadLength", u"BlockEnd", u"FormatIP", u"FormatMAC",
    u"FormatTime", u"StrToNum", u"GetUpperProtocol", u"GetUpperOffset", u"SetNextProtocol", u"BlockStart",
    u"DecodeRemain", u"FindStr", u"GetDataValue", u"GetParentData", u"DecodeMore", u"SetLength", u"DecodeNull",
    u"Insert",
};

// True for BlockEnd, SetNextProtocol, BlockStart and DecodeRemain, and for the run from DecodeMore
// to Insert (DecodeMore, SetLength, DecodeNull, Insert). These may stand alone on a line but
// cannot give a value to set.
bool IsStatementBuiltin(int id)
{
    return id == FN_BLOCKEND || id == FN_SETNEXTPROTOCOL || id == FN_BLOCKSTART || id == FN_DECODEREMAIN ||
           (id >= FN_DECODEMORE && id <= FN_INSERT);
}

namespace {

// Header lines are cut to this many bytes before decoding. Body lines are not cut.
constexpr size_t kMaxHeaderLineBytes = 1023;
// Conditions and if/do blocks nest at most this deep: deeper nesting is
// refused rather than risking the stack.
constexpr int kMaxConditionDepth = 32;

// ---- Lines ----------------------------------------------------------------------

// Cuts the text into lines at line feeds; backslash + line feed joins two
// lines, two backslashes stand for one.
class LineReader {
public:
    // The text is cut at the first NUL byte. When there is none, find gives npos and substr keeps
    // the whole text.
    explicit LineReader(std::string_view text) : m_text(text.substr(0, text.find('\0'))) {}

    // Returns false only after the final line has been handed out once. Text ending in a line feed
    // therefore yields a last, empty line, and empty text yields one empty line. The compilers
    // skip empty lines.
    bool Next(std::string& line)
    {
        if (m_done)
            return false;
        line.clear();
        while (m_pos < m_text.size()) {
            const char b = m_text[m_pos];
            // The escaped character is kept in the line. For example, "a\" followed by a line feed
            // and "b" becomes one line, "a", line feed, "b". A double backslash becomes one
            // backslash, and any other backslash stays as it is.
            if (b == '\\' && m_pos + 1 < m_text.size() && (m_text[m_pos + 1] == '\n' || m_text[m_pos + 1] == '\\')) {
                line += m_text[m_pos + 1];
                m_pos += 2;
                continue;
            }
            ++m_pos;
            if (b == '\n')
                return true;
            line += b;
        }
        m_done = true;
        return true;
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
    bool m_done = false;
};

struct DecodedLine {
    std::u16string text;
    bool valid = true;  // valid UTF-8 without replacement characters
};

// Invalid UTF-8 marks the line invalid, and so does any U+FFFD, whether it came from conversion or
// stood in the text. Tabs become spaces before trimming, so leading tabs are removed.
void DecodeLine(const std::string& bytes, DecodedLine& out)
{
    out.valid = bvtext::IsValidUtf8(bytes);
    std::u16string text = bvtext::FromUtf8(bytes);
    for (char16_t& c : text) {
        if (c == u'\t')
            c = u' ';
        else if (c == 0xFFFD)
            out.valid = false;
    }
    out.text = Trim(text);
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) { return StartsWithNoCase(text, prefix); }
bool EndsWith(std::u16string_view text, std::u16string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Returns 1 on success, unlike the 0-on-success parsers. Values outside -65535..65535 are refused,
// and in that case `value` is left unchanged.
int ReadInt(std::u16string_view text, int& value)
{
    int64_t v = 0;
    if (!ParseInteger(text, v) || v < -65535 || v > 65535)
        return 0;
    value = static_cast<int>(v);
    return 1;
}

// operator[] creates the entry when the name is new and overwrites its type and flags when it is
// not.
void EnterName(CBVFieldTextTable* table, const std::u16string& name, int type, int flags)
{
    FIELD_TEXT_ENTRY& entry = (*table)[name];
    entry.type = type;
    entry.flags = flags;
}

// Display codes 0x30 and above get 0x101, and lower codes get 0x001.
int FieldFlags(int code) { return code >= 0x30 ? 0x101 : 0x001; }

// Size rule of a display type; true when the byte size fits it.
bool SizeFits(int code, int size)
{
    // A size is refused only for the listed codes. For example, code 0x31 accepts a size of 2 and
    // refuses 4. Code 0x36, the default display type, accepts 1, 2, 3, 4, 6 or 8 bytes.
    switch (code) {
    case 0x20: return size == 6;
    case 0x21: return size == 4;
    case 0x22: return size == 16;
    case 0x23: return size == 2;
    case 0x30: return size == 4;
    case 0x31: return size == 2;
    case 0x36: return size == 1 || size == 2 || size == 3 || size == 4 || size == 6 || size == 8;
    default: return true;
    }
}

// ---- Comments ------------------------------------------------------------------

int ParseFieldComment(const std::u16string& target, std::u16string_view raw, CBVCommentCodeItem& item)
{
    // A blank comment returns 1, an error. The text has three forms. Quoted text is a literal.
    // Text starting with '@' names a string table, lowercased. Anything else is a comment key,
    // lowercased.
    const std::u16string text = Trim(raw);
    if (text.empty())
        return 1;
    item.m_target = target;
    item.m_narrowTarget = Narrow(target);
    if (IsEnclosedText(nullptr, text, u"\"")) {
        item.m_literal = Trim(StripEnds(text, u'"', u'"'));
        if (item.m_literal.empty())
            return 1;
        item.m_form = COMMENT_LITERAL;
    } else if (text[0] == u'@') {
        item.m_tableName = Lower(Trim(StripEnds(text, u'@', u'@')));
        if (item.m_tableName.empty())
            return 1;
        item.m_form = COMMENT_STRING_TABLE;
    } else {
        item.m_commentKey = Lower(text);
        item.m_form = COMMENT_KEY;
    }
    return 0;
}

// ---- Conditions ------------------------------------------------------------------

bool IsWordBoundary(char16_t c) { return IsSpace(c) || c == u'(' || c == u')'; }

// Checks one comparison and writes a normalized form. The left side may not be a plain integer. A
// quoted right side is allowed only with == and only when the lowercased left side names a table
// entry of type 0x25, the type given to text variables and summarystr. The normalized form is then
// "name==" followed by the quoted text with its case kept. Any other comparison needs numbers or
// numeric expressions on both sides and is lowercased as a whole.
int CheckComparison(std::u16string_view atom, const CBVFieldTextTable* table, std::u16string& normal)
{
    std::u16string left, right;
    int op = 0;
    if (SplitComparison(atom, left, right, op) != 0 || IsIntegerText(left))
        return 1;
    if (IsEnclosedText(nullptr, right, u"\"")) {
        if (op != OP_EQUAL || !table)
            return 1;
        const std::u16string name = Lower(left);
        const auto it = table->find(name);
        if (it == table->end() || it->second.type != 0x25)
            return 1;
        normal = name + u"==" + right;
        return 0;
    }
    if (!IsNumericExpression(left, table) || !(IsIntegerText(right) || IsNumericExpression(right, table)))
        return 1;
    normal = Lower(Trim(atom));
    return 0;
}

// The matching ')' of the '(' at `open`, or npos.
size_t MatchingClose(std::u16string_view text, size_t open)
{
    // Depth counts from the '(' at `open`. For "(a)and(b)" starting at 0 the result is 2, not the
    // last index.
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == u'(')
            ++depth;
        else if (text[i] == u')' && --depth == 0)
            return i;
    }
    return std::u16string_view::npos;
}

// Splits the text at the top-level words "and" and "or" and writes flat infix tokens. For example,
// "a==1 and (b>2 or c<3)" gives a==1, and, (, b>2, or, c<3, ). Only lowercase words are matched. A
// parenthesized operand is handled by recursion and wrapped in "(" and ")" tokens. Returns 1 on
// the first bad operand.
int ParseConditionPart(std::u16string_view raw, const CBVFieldTextTable* table, std::vector<std::u16string>& tokens,
                       int depth)
{
    if (depth > kMaxConditionDepth)
        return 1;
    const std::u16string text = Trim(raw);
    // Operands between the words "and" / "or" at parenthesis depth 0.
    std::vector<std::pair<std::u16string, std::u16string>> operands;  // operand, word before it
    std::u16string word;
    size_t start = 0;
    int parens = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'(') {
            ++parens;
            continue;
        }
        if (c == u')') {
            --parens;
            continue;
        }
        // A word separates operands only at parenthesis depth 0 and right after a space or
        // parenthesis, so "band" and a word at index 0 are not split.
        if (parens != 0 || i == 0 || !IsWordBoundary(text[i - 1]))
            continue;
        for (std::u16string_view candidate : {std::u16string_view(u"and"), std::u16string_view(u"or")}) {
            const size_t end = i + candidate.size();
            // A following character that is a boundary is required, so a word at the very end of
            // the text is not a separator.
            if (end < text.size() && text.compare(i, candidate.size(), candidate) == 0 && IsWordBoundary(text[end])) {
                operands.emplace_back(Trim(std::u16string_view(text).substr(start, i - start)), word);
                word = std::u16string(candidate);
                start = end;
                // Continues the scan just after the word.
                i = end - 1;
                break;
            }
        }
    }
    operands.emplace_back(Trim(std::u16string_view(text).substr(start)), word);
    for (const auto& [operand, before] : operands) {
        // An empty operand refuses the condition. In "a==1 and or b==2", the text between "and"
        // and "or" is empty.
        if (operand.empty() || operand == u"and" || operand == u"or")
            return 1;
        if (!before.empty())
            tokens.push_back(before);
        // The operand is a group only when its first '(' closes at its last character. "(a)+1==2"
        // is handled as a comparison instead.
        if (operand[0] == u'(' && MatchingClose(operand, 0) == operand.size() - 1) {
            tokens.push_back(u"(");
            if (ParseConditionPart(std::u16string_view(operand).substr(1, operand.size() - 2), table, tokens,
                                   depth + 1) != 0)
                return 1;
            tokens.push_back(u")");
            continue;
        }
        std::u16string normal;
        if (CheckComparison(operand, table, normal) != 0)
            return 1;
        tokens.push_back(std::move(normal));
    }
    return 0;
}

// ---- Function calls ----------------------------------------------------------------

// Names and keys are case-insensitive; quoted text keeps its case (a search
// for "GET" must not turn into a search for "get").
std::u16string LowerOutsideQuotes(std::u16string_view text)
{
    // Only ASCII A to Z are lowered. Each double quote toggles the quoted state.
    std::u16string out(text);
    bool quoted = false;
    for (char16_t& c : out) {
        if (c == u'"')
            quoted = !quoted;
        else if (!quoted && c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    }
    return out;
}

// A blank argument counts as a number, so an optional numeric argument may be left empty.
bool IsNumberArgument(const std::u16string& argument, const CBVFieldTextTable* table)
{
    const std::u16string text = Trim(argument);
    return text.empty() || IsIntegerText(text) || IsNumericExpression(text, table);
}

// Counts follow positions in kBuiltinNames. No arguments: GetCurrOffset through BlockEnd. One:
// BlockEnd through FindStr. Two: DecodeRemain through SetLength. Three: DecodeNull and Insert.
// Four: Insert only. So BlockEnd takes 0 or 1, and FindStr and DecodeRemain take 1 or 2.
bool ArgumentCountFits(int id, size_t count)
{
    switch (count) {
    case 0: return id <= FN_BLOCKEND;
    case 1: return id >= FN_BLOCKEND && id <= FN_FINDSTR;
    case 2: return id >= FN_DECODEREMAIN && id <= FN_SETLENGTH;
    case 3: return id >= FN_DECODENULL;
    case 4: return id == FN_INSERT;
    default: return false;
    }
}

// Checks argument kinds once the count is known to fit. For DecodeNull it also replaces the
// encoding word with the digit that the runtime DecodeNull reads back with DecimalArgument. The
// byte-order argument is not checked here.
bool ArgumentsFit(SCRIPT_FUNC_CALL& call, const CBVFieldTextTable* table)
{
    auto& a = call.arguments;
    // An index past the end passes, so optional trailing arguments may be omitted.
    auto number = [&](size_t i) { return i >= a.size() || IsNumberArgument(a[i], table); };
    switch (call.id) {
    case FN_BLOCKEND: case FN_FORMATIP: case FN_FORMATMAC: case FN_FORMATTIME: case FN_STRTONUM:
    case FN_GETUPPERPROTOCOL: case FN_GETUPPEROFFSET: case FN_SETNEXTPROTOCOL: case FN_GETDATAVALUE:
    case FN_GETPARENTDATA:
        return number(0);
    case FN_DECODEREMAIN: case FN_DECODEMORE: case FN_SETLENGTH:
        return number(1);
    case FN_DECODENULL: {
        const std::u16string encoding = Trim(a[1]);
        if (EqualsNoCase(encoding, u"ansi"))
            a[1] = u"0";
        else if (EqualsNoCase(encoding, u"utf8"))
            a[1] = u"1";
        else if (EqualsNoCase(encoding, u"unicode"))
            a[1] = u"2";
        else
            return false;
        return true;
    }
    case FN_INSERT: {
        // Insert(key, value, length [, offset]): the value is quoted text or
        // a defined name, length and offset are numbers.
        const std::u16string value = Trim(a[1]);
        // The value must be quoted text or, when there is a table, a name already entered in it
        // (compared lowercased).
        const bool valueFits = IsEnclosedText(nullptr, value, u"\"") || (table && table->count(Lower(value)));
        return valueFits && number(2) && number(3);
    }
    default:
        return true;
    }
}

} // namespace

int ParseFunctionCall(std::u16string_view raw, SCRIPT_FUNC_CALL& call, const CBVFieldTextTable* table)
{
    std::u16string text = Trim(StripEnds(Trim(raw), u'&', u'\0'));
    // The text must be non-empty, balanced and contain a '(' for a call name to be found.
    if (text.empty() || !IsBalancedText(text) || text.find(u'(') == std::u16string::npos)
        return 1;
    text = LowerOutsideQuotes(text);
    const size_t open = text.find(u'(');
    const std::u16string name = Trim(std::u16string_view(text).substr(0, open));
    int id = -1;
    // Names are matched without regard to case. The loop keeps the last match, and the names are
    // distinct, so at most one matches.
    for (int i = 0; i < FN_COUNT; ++i)
        if (EqualsNoCase(name, kBuiltinNames[i]))
            id = i;
    if (id < 0)
        return 1;
    const std::u16string rest = Trim(std::u16string_view(text).substr(open));
    // The call must end with its ')', so "GetOffset() x" is refused.
    if (rest.empty() || rest.front() != u'(' || rest.back() != u')')
        return 1;
    const std::u16string argumentText = Trim(StripEnds(rest, u'(', u')'));
    SCRIPT_FUNC_CALL parsed;
    parsed.id = id;
    if (!argumentText.empty()) {
        size_t start = 0;
        for (;;) {
            // Splits at every comma. An empty argument before a comma is refused, but the last
            // argument is kept untrimmed and may be empty. "DecodeRemain(k,)" keeps an empty
            // second argument, which counts as a number and is blank at run time.
            const size_t comma = argumentText.find(u',', start);
            if (comma == std::u16string::npos) {
                parsed.arguments.push_back(argumentText.substr(start));
                break;
            }
            std::u16string argument = Trim(std::u16string_view(argumentText).substr(start, comma - start));
            if (argument.empty())
                return 1;
            parsed.arguments.push_back(std::move(argument));
            start = comma + 1;
        }
    }
    if (!ArgumentCountFits(id, parsed.arguments.size()) || !ArgumentsFit(parsed, table))
        return 1;
    // `call` is replaced only on success, so a refused text leaves it as it was.
    call = std::move(parsed);
    return 0;
}

int ParseCondition(std::u16string_view text, const CBVFieldTextTable* table, std::vector<std::u16string>& tokens)
{
    for (char16_t c : text) {
        // The test looks at the low byte of every non-ASCII character. U+00E9 has low byte 0xE9,
        // which is in range, so the condition is refused.
        const unsigned low = c & 0xFFu;
        if (c >= 0x80 && low >= 0x81 && low <= 0xFE)
            return 1;  // a GB18030 lead byte in the text
    }
    if (!IsBalancedText(text))
        return 1;
    std::vector<std::u16string> parsed;
    // A condition that yields no tokens is refused.
    if (ParseConditionPart(text, table, parsed, 0) != 0 || parsed.empty())
        return 1;
    tokens = std::move(parsed);
    return 0;
}

int CBVCommentCodeItem::Parse(const std::u16string& statement)
{
    // The first 7 characters are the "comment" keyword. What follows must be "key, value", and the
    // lowercased key becomes the comment's target.
    const std::u16string text = Trim(std::u16string_view(statement).substr(7));
    const size_t comma = text.find(u',');
    if (comma == std::u16string::npos)
        return 1;
    const std::u16string key = Trim(std::u16string_view(text).substr(0, comma));
    const std::u16string value = Trim(std::u16string_view(text).substr(comma + 1));
    if (key.empty() || value.empty())
        return 1;
    return ParseFieldComment(Lower(key), value, *this);
}

// The id text is kept even when it is unknown. In that case the number is 0 and 1 is returned.
int CBVProtocolCodeItem::Parse(const std::u16string& idText)
{
    m_idText = idText;
    const BVPRE_PROTOCOL_INFO* info = BVPRE_GetProtocolInfoById(idText.c_str());
    m_number = info ? info->number : 0;
    return info ? 0 : 1;
}

int CBVInOutCodeItem::Parse(const std::u16string& statement)
{
    // Only the exact words are accepted. "output" reaches this point through the caller's
    // StartsWith test and is refused here.
    if (EqualsNoCase(statement, u"into"))
        m_kind = ITEM_INTO;
    else if (EqualsNoCase(statement, u"out"))
        m_kind = ITEM_OUT;
    else
        return 1;
    return 0;
}

// ---- Statement parsers ----------------------------------------------------------------

namespace {

// Parses "#id, "Long|Short", size[:bit offset:bit count][, display type[, comment]]". The text is
// split at the first four commas. Whatever follows the fourth comma is the comment, commas
// included. At least three parts are needed, and none may be empty.
int ParseFieldStatement(const std::u16string& line, CBVFieldCodeItem& item, CBVFieldTextTable* table)
{
    const std::u16string text = Trim(std::u16string_view(line).substr(1));
    std::vector<std::u16string> parts;
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = text.find(u',', start);
        if (comma == std::u16string::npos) {
            parts.push_back(Trim(std::u16string_view(text).substr(start)));
            start = std::u16string::npos;
            break;
        }
        parts.push_back(Trim(std::u16string_view(text).substr(start, comma - start)));
        start = comma + 1;
    }
    // Still set only when all four commas were found.
    if (start != std::u16string::npos)
        parts.push_back(Trim(std::u16string_view(text).substr(start)));  // the comment, commas and all
    if (parts.size() < 3)
        return 1;
    for (const std::u16string& part : parts)
        if (part.empty())
            return 1;
    if (!IsIdentifier(parts[0]))
        return 1;
    item.m_id = Lower(parts[0]);
    item.m_narrowId = Narrow(item.m_id);

    if (!IsEnclosedText(nullptr, parts[1], u"\""))
        return 1;
    const std::u16string name = Trim(StripEnds(parts[1], u'"', u'"'));
    const size_t bar = name.find(u'|');
    // Empty quotes use the id as the long name. With a '|', the short name may be empty but the
    // long name may not.
    if (name.empty()) {
        item.m_longName = item.m_id;
    } else if (bar != std::u16string::npos) {
        item.m_longName = Trim(std::u16string_view(name).substr(0, bar));
        item.m_shortName = Trim(std::u16string_view(name).substr(bar + 1));
        if (item.m_longName.empty())
            return 1;
    } else {
        item.m_longName = name;
    }

    const std::u16string& size = parts[2];
    const size_t colon = size.find(u':');
    // A colon at index 0 is not taken as the bit-field form. The size then goes to ReadInt, which
    // refuses it.
    if (colon != std::u16string::npos && colon >= 1) {
        const size_t second = size.find(u':', colon + 1);
        if (second == std::u16string::npos)
            return 1;
        const std::u16string offsetText = Trim(std::u16string_view(size).substr(colon + 1, second - colon - 1));
        const std::u16string countText = Trim(std::u16string_view(size).substr(second + 1));
        int bytes = 0, offset = 0, count = 0;
        if (offsetText.empty() || countText.empty() || !ReadInt(std::u16string_view(size).substr(0, colon), bytes) ||
            !ReadInt(offsetText, offset) || !ReadInt(countText, count))
            return 1;
        // The bits must lie inside the field. "2:4:12" gives 16 bits, offset 4 and 12 bits, which
        // is accepted. "2:4:13" is refused.
        if (offset < 0 || offset > bytes * 8 - 1 || count < 0 || count > bytes * 8 - offset)
            return 1;
        item.m_size = bytes;
        item.m_bitOffset = offset;
        item.m_bitCount = count;
    } else if (!ReadInt(size, item.m_size)) {
        return 1;
    }

    // With no display type given, 0x36 applies, so "#x, "X", 5" is refused by SizeFits.
    item.m_displayType = 0x36;
    if (parts.size() > 3) {
        item.m_displayType = GetDisplayType(parts[3]);
        if (item.m_displayType < 0)
            return 1;
    }
    if (!SizeFits(item.m_displayType, item.m_size))
        return 1;
    if (parts.size() > 4) {
        item.m_comment.reset(new CBVCommentCodeItem);
        if (ParseFieldComment(item.m_id, parts[4], *item.m_comment) != 0)
            return 1;
    }
    // The field's name is entered only after every check has passed, so a refused field leaves the
    // table unchanged.
    EnterName(table, item.m_id, item.m_displayType, FieldFlags(item.m_displayType));
    return 0;
}

// Parses "set name = value". A value starting with '&' is a value function. A numeric expression
// makes a numeric variable. Anything else must parse as a text expression. The name is entered in
// `table` as numeric with type 64 or as text with type 0x25.
int ParseSetStatement(const std::u16string& line, CBVSetCodeItem& item, CBVFieldTextTable* table)
{
    const std::u16string text = Trim(std::u16string_view(line).substr(3));
    const size_t equals = text.find(u'=');
    if (equals == std::u16string::npos)
        return 1;
    const std::u16string name = Trim(std::u16string_view(text).substr(0, equals));
    const std::u16string value = Trim(std::u16string_view(text).substr(equals + 1));
    if (name.empty() || value.empty() || !IsIdentifier(name))
        return 1;
    item.m_name = Lower(name);
    item.m_narrowName = Narrow(item.m_name);
    item.m_value = value;
    if (value[0] == u'&') {
        auto call = std::make_unique<SCRIPT_FUNC_CALL>();
        // Statement functions give no value, so they cannot be assigned.
        if (ParseFunctionCall(value, *call, table) != 0 || IsStatementBuiltin(call->id))
            return 1;
        // FormatIP, FormatMAC and FormatTime give text; the other value functions give numbers.
        item.m_numeric = call->id >= FN_FORMATIP && call->id <= FN_FORMATTIME ? 0 : 1;
        item.m_fromFunction = 1;
        item.m_call = std::move(call);
    } else if (IsNumericExpression(value, table)) {
        item.m_numeric = 1;
        EnterName(table, item.m_name, 64, 0x101);
        return 0;
    } else {
        auto parts = std::make_unique<CBVTextParts>();
        if (!ParseTextExpression(value, table, *parts))
            return 1;
        item.m_parts = std::move(parts);
        item.m_numeric = 0;
    }
    // A function or text value may not change a name already entered as the other kind.
    const auto existing = table->find(item.m_name);
    if (existing != table->end()) {
        if (item.m_numeric && (existing->second.flags & kFieldFlagText))
            return 1;
        if (!item.m_numeric && (existing->second.flags & kFieldFlagNumeric))
            return 1;
    }
    if (item.m_numeric)
        EnterName(table, item.m_name, 64, 0x101);
    else
        EnterName(table, item.m_name, 0x25, 0x001);
    return 0;
}

// Accepts "movetoend", "move $expression$" or "move n" with n in the int range. "movetoendx"
// reaches this point, fails the exact test, then fails as the count "toendx", and null is
// returned.
std::unique_ptr<CBVCodeItem> ParseMoveStatement(const std::u16string& line, const CBVFieldTextTable* table)
{
    if (EqualsNoCase(line, u"movetoend"))
        return std::make_unique<CBVMoveCodeItem>(ITEM_MOVETOEND);
    const std::u16string text = Trim(std::u16string_view(line).substr(4));
    if (text.empty())
        return nullptr;
    auto item = std::make_unique<CBVMoveCodeItem>(ITEM_MOVE);
    if (IsEnclosedText(nullptr, text, u"$")) {
        item->m_expression = Trim(StripEnds(text, u'$', u'$'));
        if (item->m_expression.empty() || !IsNumericExpression(item->m_expression, table))
            return nullptr;
    } else {
        int64_t count = 0;
        if (!ParseInteger(text, count) || count < INT32_MIN || count > INT32_MAX)
            return nullptr;
        item->m_count = static_cast<int>(count);
    }
    return item;
}

// An if, elseif or while item with its parsed condition; null when refused.
template <class Item>
std::unique_ptr<CBVCodeItem> ConditionItem(int kind, const std::u16string& condition, const CBVFieldTextTable* table)
{
    if (condition.empty())
        return nullptr;
    auto item = std::make_unique<Item>(kind);
    if (ParseCondition(condition, table, item->m_condition.tokens) != 0)
        return nullptr;
    // The raw text is kept along with the tokens.
    item->m_condition.text = condition;
    return item;
}

// "elseif" must be tested before "else", which is its prefix. "else" and "endif" must be the whole
// line, so "else x" gives null.
std::unique_ptr<CBVCodeItem> ParseIfStatement(const std::u16string& line, const CBVFieldTextTable* table)
{
    int kind;
    std::u16string condition;
    if (StartsWith(line, u"elseif")) {
        kind = ITEM_ELSEIF;
        condition = Trim(std::u16string_view(line).substr(6));
    } else if (StartsWith(line, u"else") || StartsWith(line, u"endif")) {
        if (EqualsNoCase(line, u"else")) {
            auto item = std::make_unique<CBVIfCodeItem>(ITEM_ELSE);
            item->m_condition.elseFlag = 1;
            return item;
        }
        if (EqualsNoCase(line, u"endif"))
            return std::make_unique<CBVIfCodeItem>(ITEM_ENDIF);
        return nullptr;
    } else {
        kind = ITEM_IF;
        // The two characters skipped are the "if" keyword.
        condition = Trim(std::u16string_view(line).substr(2));
    }
    return ConditionItem<CBVIfCodeItem>(kind, condition, table);
}

// "do", "break" and "continue" must be the whole line. A while needs a condition after its
// keyword.
std::unique_ptr<CBVCodeItem> ParseWhileStatement(const std::u16string& line, const CBVFieldTextTable* table)
{
    if (EqualsNoCase(line, u"do"))
        return std::make_unique<CBVWhileCodeItem>(ITEM_DO);
    if (EqualsNoCase(line, u"break"))
        return std::make_unique<CBVWhileCodeItem>(ITEM_BREAK);
    if (EqualsNoCase(line, u"continue"))
        return std::make_unique<CBVWhileCodeItem>(ITEM_CONTINUE);
    if (!MatchKeyword(line, u"while"))
        return nullptr;
    return ConditionItem<CBVWhileCodeItem>(ITEM_WHILE, Trim(std::u16string_view(line).substr(5)), table);
}

// Parses "summarystr = text expression" against the summary table. The name "summarystr" is then
// entered with type 0x25, which lets summary conditions compare it with quoted text in
// CheckComparison.
std::unique_ptr<CBVCodeItem> ParseSummaryString(const std::u16string& line, CBVFieldTextTable* summaryTable)
{
    std::u16string text = Trim(std::u16string_view(line).substr(10));
    if (text.empty() || text[0] != u'=')
        return nullptr;
    text = Trim(StripEnds(text, u'=', u'\0'));
    auto item = std::make_unique<CBVSumryStrCodeItem>();
    if (!ParseTextExpression(text, summaryTable, item->m_parts))
        return nullptr;
    EnterName(summaryTable, u"summarystr", 0x25, 0x001);
    return item;
}

// ---- Compilation of the body ------------------------------------------------------------

enum Section { MainProgram, SummaryProgram, DisplayNames, Comments, Strings, Summaries };

// Compiles the lines after the protocol header into code items indexed by line number. Section
// headers switch between the main and summary programs, which become statements, and the four
// kinds of tables, which become entries. The first refused line records one error and stops.
class BodyCompiler {
public:
    BodyCompiler(CBVCompiledScript& script) : m_script(script) {}

    // 0 compiled, 1 refused (with its error record).
    int Run(LineReader& reader, int lineNumber)
    {
        std::string bytes;
        DecodedLine line;
        while (reader.Next(bytes)) {
            ++lineNumber;
            DecodeLine(bytes, line);
            const std::u16string& text = line.text;
            if (text.empty() || StartsWith(text, u"//"))
                continue;
            if (StartsWith(text, u"/*")) {
                m_blockComment = true;
                continue;
            }
            if (EndsWith(text, u"*/")) {
                m_blockComment = false;
                continue;
            }
            if (m_blockComment)
                continue;
            // The line limit and the encoding check are applied only after comment lines have been
            // skipped.
            if (lineNumber > static_cast<int>(kMaxScriptLines) || !line.valid) {
                pde::AddScriptError(lineNumber, SCRIPT_ERROR_STATEMENT);
                return 1;
            }
            int code = 0;
            if (text[0] == u'[')
                code = SectionHeader(text, lineNumber);
            else if (m_section == MainProgram || m_section == SummaryProgram)
                code = Statement(text, lineNumber);
            else
                code = TableEntry(text);
            if (code != 0) {
                pde::AddScriptError(lineNumber, code);
                return 1;
            }
        }
        return 0;
    }

private:
    CBVFieldTextTable* ProgramTable() const
    {
        return m_section == SummaryProgram ? m_script.m_summaryTable : m_script.m_mainTable;
    }

    // m_items is indexed by line number, and skipped lines stay null. The current program's last
    // line number is raised to this line.
    void Store(int lineNumber, std::unique_ptr<CBVCodeItem> item)
    {
        const size_t slot = static_cast<size_t>(lineNumber);
        if (m_script.m_items.size() <= slot)
            m_script.m_items.resize(slot + 1);
        m_script.m_items[slot] = std::move(item);
        uint16_t& last = m_section == SummaryProgram ? m_script.m_summaryLast : m_script.m_mainLast;
        if (last < slot)
            last = static_cast<uint16_t>(slot);
    }

    // Picks a parser from the line's first word and stores the item at the line number. Any parser
    // that refuses gives SCRIPT_ERROR_STATEMENT. The order of the tests matters: "movetoend" is
    // tested before "move".
    int Statement(const std::u16string& text, int lineNumber)
    {
        CBVFieldTextTable* table = ProgramTable();
        std::unique_ptr<CBVCodeItem> item;
        if (StartsWith(text, u"#")) {
            auto field = std::make_unique<CBVFieldCodeItem>();
            if (ParseFieldStatement(text, *field, table) == 0)
                item = std::move(field);
        } else if (MatchKeyword(text, u"comment")) {
            auto comment = std::make_unique<CBVCommentCodeItem>();
            if (comment->Parse(text) == 0)
                item = std::move(comment);
        } else if (MatchKeyword(text, u"set")) {
            auto set = std::make_unique<CBVSetCodeItem>();
            if (ParseSetStatement(text, *set, table) == 0)
                item = std::move(set);
        } else if (StartsWith(text, u"movetoend") || MatchKeyword(text, u"move")) {
            item = ParseMoveStatement(text, table);
        } else if (StartsWith(text, u"into") || StartsWith(text, u"out")) {
            auto inout = std::make_unique<CBVInOutCodeItem>();
            if (inout->Parse(text) == 0)
                item = std::move(inout);
        } else if (MatchKeyword(text, u"if") || MatchKeyword(text, u"elseif") || StartsWith(text, u"else") ||
                   StartsWith(text, u"endif")) {
            item = ParseIfStatement(text, table);
        } else if (StartsWith(text, u"do") || MatchKeyword(text, u"while") || StartsWith(text, u"break") ||
                   StartsWith(text, u"continue")) {
            item = ParseWhileStatement(text, table);
        } else if (StartsWith(text, u"&")) {
            // Function calls as statements are refused in the summary program with their own error
            // code.
            if (m_section == SummaryProgram)
                return SCRIPT_ERROR_SUMMARY_FUNCTION;
            auto function = std::make_unique<CBVFuncCodeItme>();
            // Only statement functions may stand alone. Value functions are allowed only in set
            // statements.
            if (ParseFunctionCall(text, function->m_call, m_script.m_mainTable) == 0 &&
                IsStatementBuiltin(function->m_call.id))
                item = std::move(function);
        } else if (MatchKeyword(text, u"summarystr")) {
            item = ParseSummaryString(text, m_script.m_summaryTable);
        }
        if (!item)
            return SCRIPT_ERROR_STATEMENT;
        Store(lineNumber, std::move(item));
        return 0;
    }

    // Creates the table the first time. A bad language, or a language whose map already has
    // entries, drops the whole table and refuses the header.
    template <class Table>
    int SelectLanguage(std::unique_ptr<Table>& table, const std::u16string& argument)
    {
        if (!table)
            table.reset(new Table);
        const int bits = GetLanguageBits(argument);
        if (bits < 0 || !table->Map(bits).empty()) {
            table.reset();
            return SCRIPT_ERROR_STATEMENT;
        }
        table->language = bits;
        return 0;
    }

    int SectionHeader(const std::u16string& text, int lineNumber)
    {
        if (text.back() != u']')
            return SCRIPT_ERROR_STATEMENT;
        const std::u16string inner = StripEnds(text, u'[', u']');
        const size_t colon = inner.find(u':');
        if (colon == std::u16string::npos) {
            if (!EqualsNoCase(Trim(inner), u"summary"))
                return SCRIPT_ERROR_STATEMENT;
            m_section = SummaryProgram;
            // The summary program starts at its header line. Its last line is raised to at least
            // that line, so an empty summary program has first equal to last.
            m_script.m_summaryFirst = static_cast<uint16_t>(lineNumber);
            if (m_script.m_summaryLast < m_script.m_summaryFirst)
                m_script.m_summaryLast = m_script.m_summaryFirst;
            return 0;
        }
        const std::u16string name = Trim(std::u16string_view(inner).substr(0, colon));
        const std::u16string argument = Lower(Trim(std::u16string_view(inner).substr(colon + 1)));
        if (EqualsNoCase(name, u"displaynametable")) {
            m_section = DisplayNames;
            return SelectLanguage(m_script.m_displayNames, argument);
        }
        if (EqualsNoCase(name, u"commentable")) {
            m_section = Comments;
            return SelectLanguage(m_script.m_comments, argument);
        }
        if (EqualsNoCase(name, u"summarytable")) {
            m_section = Summaries;
            return SelectLanguage(m_script.m_summaries, argument);
        }
        if (!EqualsNoCase(name, u"stringtable"))
            return SCRIPT_ERROR_STATEMENT;
        m_section = Strings;
        const size_t comma = argument.find(u',');
        // The argument is already lowercased, so string tables are keyed by lowercase names. A
        // header with no comma gives a language of -1 and is refused.
        const std::u16string tableName = Trim(std::u16string_view(argument).substr(0, comma));
        const int bits = comma == std::u16string::npos ? -1 : GetLanguageBits(argument.substr(comma + 1));
        auto& slot = m_script.m_stringTables[tableName];
        if (!slot) {
            slot.reset(new CBVStringTable);
        } else if (bits < 0 || !slot->Map(bits).empty()) {
            return SCRIPT_ERROR_STATEMENT;
        }
        if (!IsIdentifier(tableName) || bits < 0 || bits == slot->language ||
            !(slot->name.empty() || slot->name == tableName))
            return SCRIPT_ERROR_STATEMENT;
        slot->name = tableName;
        slot->language = bits;
        // Later Strings entries go to this table until the next header.
        m_strings = slot.get();
        return 0;
    }

    // A quoted table value, stripped and trimmed; with `checkExpression` its
    // "$expression$" must be a valid integer expression.
    bool TableValue(const std::u16string& raw, bool checkExpression, std::u16string& value)
    {
        if (!IsEnclosedText(nullptr, raw, u"\""))
            return false;
        value = Trim(StripEnds(Trim(raw), u'"', u'"'));
        if (value.empty())
            return false;
        if (!checkExpression)
            return true;
        // Only the first $...$ pair is checked against the main table. A '$' with no partner
        // refuses the value.
        const size_t first = value.find(u'$');
        if (first == std::u16string::npos)
            return true;
        const size_t second = value.find(u'$', first + 1);
        return second != std::u16string::npos &&
               IsNumericExpression(std::u16string_view(value).substr(first + 1, second - first - 1),
                                   m_script.m_mainTable);
    }

    // Each entry is "key, quoted value", stored under the language chosen by its section header.
    // An entry before any table header is refused.
    int TableEntry(const std::u16string& text)
    {
        const size_t comma = text.find(u',');
        if (comma == std::u16string::npos)
            return SCRIPT_ERROR_STATEMENT;
        const std::u16string key = Trim(std::u16string_view(text).substr(0, comma));
        const std::u16string raw = Trim(std::u16string_view(text).substr(comma + 1));
        std::u16string value;
        switch (m_section) {
        case DisplayNames: {
            if (!m_script.m_displayNames || !IsIdentifier(key) || !TableValue(raw, false, value))
                return SCRIPT_ERROR_STATEMENT;
            std::pair<std::u16string, std::u16string> names;
            const size_t bar = value.find(u'|');
            // Uses the same "Long|Short" split as field statements. Without a '|', the short name
            // stays empty.
            if (bar == std::u16string::npos) {
                names.first = value;
            } else {
                names.first = Trim(std::u16string_view(value).substr(0, bar));
                names.second = Trim(std::u16string_view(value).substr(bar + 1));
                if (names.first.empty())
                    return SCRIPT_ERROR_STATEMENT;
            }
            m_script.m_displayNames->Map(m_script.m_displayNames->language)[Lower(key)] = std::move(names);
            return 0;
        }
        case Comments:
            if (!m_script.m_comments || !IsIdentifier(key) || !TableValue(raw, true, value))
                return SCRIPT_ERROR_STATEMENT;
            m_script.m_comments->Map(m_script.m_comments->language)[Lower(key)] = std::move(value);
            return 0;
        case Strings: {
            int64_t number = 0;
            // String-table keys are integers in the int32 range.
            if (!m_strings || !ParseInteger(key, number) || number < INT32_MIN || number > INT32_MAX ||
                !TableValue(raw, true, value))
                return SCRIPT_ERROR_STATEMENT;
            m_strings->Map(m_strings->language)[static_cast<int32_t>(number)] = std::move(value);
            return 0;
        }
        case Summaries:
            // Summary keys only need to be non-empty. They are not checked as identifiers.
            if (!m_script.m_summaries || key.empty() || !TableValue(raw, false, value))
                return SCRIPT_ERROR_STATEMENT;
            m_script.m_summaries->Map(m_script.m_summaries->language)[Lower(key)] = std::move(value);
            return 0;
        default:
            return SCRIPT_ERROR_STATEMENT;
        }
    }

    CBVCompiledScript& m_script;
    // The body starts in the main program, straight after the protocol header.
    Section m_section = MainProgram;
    bool m_blockComment = false;
    // Null until a stringtable header is read.
    CBVStringTable* m_strings = nullptr;
};

} // namespace

// Returns 0 when the script compiles. The text must start with the UTF-8 byte-order mark. The
// first line that is neither empty nor a // comment must be "[protocol: ID]" with a known ID. That
// header is stored as a protocol item at its line, and the rest goes to BodyCompiler. Errors are
// recorded through pde::AddScriptError.
int CBVCompiledScript::Compile(std::string_view text, CBVCompiledScript* script, uint16_t* protocol)
{
    if (!script || !script->m_mainTable || !script->m_summaryTable)
        return 1;
    try {
        LineReader reader(text);
        std::string bytes;
        DecodedLine line;
        int lineNumber = 0;
        while (reader.Next(bytes)) {
            ++lineNumber;
            if (lineNumber == 1) {
                if (bytes.compare(0, 3, "\xEF\xBB\xBF") != 0) {
                    pde::AddScriptError(-1, SCRIPT_ERROR_ENCODING);
                    return 1;
                }
                bytes.erase(0, 3);
                script->m_utf8 = 1;
            }
            if (bytes.size() > kMaxHeaderLineBytes)
                bytes.resize(kMaxHeaderLineBytes);
            DecodeLine(bytes, line);
            const std::u16string& header = line.text;
            if (header.empty() || StartsWith(header, u"//"))
                continue;
            if (lineNumber > static_cast<int>(kMaxScriptLines))
                return 1;
            if (!line.valid || header.front() != u'[' || header.back() != u']') {
                pde::AddScriptError(lineNumber, SCRIPT_ERROR_STATEMENT);
                return 1;
            }
            const std::u16string inner = Trim(StripEnds(header, u'[', u']'));
            // The 8 characters skipped are the "protocol" keyword, which must be followed by ':'.
            std::u16string rest = inner.size() >= 8 ? Trim(std::u16string_view(inner).substr(8)) : std::u16string();
            if (!StartsWith(inner, u"protocol") || rest.empty() || rest[0] != u':') {
                pde::AddScriptError(lineNumber, SCRIPT_ERROR_STATEMENT);
                return 1;
            }
            // The ID is upper-cased before lookup, so the protocol item's text is the upper-case
            // form.
            const std::u16string id = Upper(Trim(StripEnds(rest, u':', u'\0')));
            const BVPRE_PROTOCOL_INFO* info = BVPRE_GetProtocolInfoById(id.c_str());
            if (!info) {
                pde::AddScriptError(-1, SCRIPT_ERROR_PROTOCOL);
                return 1;
            }
            if (protocol)
                *protocol = info->number;
            auto item = std::make_unique<CBVProtocolCodeItem>();
            item->Parse(id);
            // Lines before the header stay null in m_items.
            script->m_items.resize(static_cast<size_t>(lineNumber) + 1);
            script->m_items[static_cast<size_t>(lineNumber)] = std::move(item);
            // The main program spans only the header until Store raises m_mainLast.
            script->m_mainFirst = script->m_mainLast = static_cast<uint16_t>(lineNumber);
            return BodyCompiler(*script).Run(reader, lineNumber);
        }
        // Text without any header line is refused.
        return 1;
    } catch (const std::exception&) {
        // Out of memory or a conversion failure: the script is refused.
        return 1;
    }
}
