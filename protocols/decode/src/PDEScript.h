// One compiled decode script: code items in slots numbered by source line,
// the bounds of its decode and summary programs, its language tables and
// the field text tables the compiler fills; plus the text checks the
// compiler, the interpreter and the condition evaluation share.
#pragma once

#include "PDEEval.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct CBVStringTable;

// ---- Field text tables ----------------------------------------------------------

constexpr int kFieldFlagText = 0x001;
constexpr int kFieldFlagNumeric = 0x100;

struct FIELD_TEXT_ENTRY {
    FIELD_TEXT_ENTRY() = default;
    FIELD_TEXT_ENTRY(int type, int flags, std::u16string text) : type(type), flags(flags), m_text(std::move(text)) {}

    int type = 0;    // display type code; 64 for a numeric variable
    int flags = 0;   // 0x100 marks a name that integer expressions may use

    // The current text. A number given by SetUnsigned or SetSigned becomes
    // its decimal text only when read: most are never read. A text written
    // in an earlier run of the table reads as empty: a field that a run does
    // not read has no value in it.
    const std::u16string& Text() const
    {
        if (m_run && m_writtenIn != *m_run)
            return NoText();
        if (m_pending != kNone)
            Write();
        return m_text;
    }
    void SetText(std::u16string_view text)
    {
        Stamp();
        m_pending = kNone;
        m_text.assign(text);
    }
    void SwapText(std::u16string& text)
    {
        Stamp();
        m_pending = kNone;
        m_text.swap(text);
    }
    void SetUnsigned(uint64_t value)
    {
        Stamp();
        m_number = value;
        m_pending = kUnsigned;
    }
    void SetSigned(int64_t value)
    {
        Stamp();
        m_number = static_cast<uint64_t>(value);
        m_pending = kSigned;
    }
    // Counts the runs of the table the entry is in: set after compiling.
    void SetRunCounter(const uint64_t* run) { m_run = run; }

private:
    enum Pending : uint8_t { kNone, kUnsigned, kSigned };
    void Write() const;
    void Stamp()
    {
        if (m_run)
            m_writtenIn = *m_run;
    }
    static const std::u16string& NoText();

    mutable std::u16string m_text;
    mutable Pending m_pending = kNone;
    uint64_t m_number = 0;
    const uint64_t* m_run = nullptr;
    uint64_t m_writtenIn = 0;
};
using CBVFieldTextTable = std::map<std::u16string, FIELD_TEXT_ENTRY, std::less<>>;

// ---- Code items -------------------------------------------------------------------

enum CODE_ITEM_KIND : int {
    ITEM_FIELD = 32,
    ITEM_COMMENT = 33,
    ITEM_SET = 34,
    ITEM_PROTOCOL = 35,
    ITEM_MOVE = 36,
    ITEM_MOVETOEND = 37,
    ITEM_IF = 38,
    ITEM_ELSEIF = 39,
    ITEM_ELSE = 40,
    ITEM_ENDIF = 41,
    ITEM_DO = 42,
    ITEM_WHILE = 43,
    ITEM_BREAK = 44,
    ITEM_CONTINUE = 45,
    ITEM_INTO = 46,
    ITEM_OUT = 47,
    ITEM_SUMMARY = 48,
    ITEM_FUNCTION = 49,
};

// Built-in function ids, in the order of their names.
enum BUILTIN_ID : int {
    FN_GETCURROFFSET, FN_GETOFFSET, FN_GETDECODEROFFSET, FN_GETPAYLOADLENGTH, FN_GETCAPTURELENGTH,
    FN_GETTOTALLENGTH, FN_GETIPHEADLENGTH, FN_GETTCPHEADLENGTH, FN_BLOCKEND, FN_FORMATIP, FN_FORMATMAC,
    FN_FORMATTIME, FN_STRTONUM, FN_GETUPPERPROTOCOL, FN_GETUPPEROFFSET, FN_SETNEXTPROTOCOL, FN_BLOCKSTART,
    FN_DECODEREMAIN, FN_FINDSTR, FN_GETDATAVALUE, FN_GETPARENTDATA, FN_DECODEMORE, FN_SETLENGTH, FN_DECODENULL,
    FN_INSERT, FN_COUNT
};
extern const char16_t* const kBuiltinNames[FN_COUNT];
bool IsStatementBuiltin(int id);

// Language classes of node names: bit 1 Chinese, bit 0 English, as the
// language bits 4 and 2 select them.
constexpr int kNameClasses = 4;
inline int NameClass(uint16_t languageBits)
{
    return (languageBits & 4 ? 2 : 0) | (languageBits & 2 ? 1 : 0);
}

// The long and short name of a node in each language class, worked out once
// after compiling: the decode context refers to them instead of copying.
struct CBVNodeNames {
    std::u16string longName[kNameClasses];
    std::u16string shortName[kNameClasses];
};

// An argument of a built-in function worked out once after compiling.
struct CBVArgument {
    std::u16string text;      // trimmed
    CBVExpression expression; // of the trimmed text
    bool isInteger = false;   // a signed decimal number as it stands
    int64_t integer = 0;
};

struct SCRIPT_FUNC_CALL {
    int id = -1;
    std::vector<std::u16string> arguments;
    // Resolved after compiling: the arguments worked out; of a statement
    // that names a node by its first argument, the entry of that name and
    // the names otherwise; of FindStr, the text searched for.
    std::vector<CBVArgument> compiled;
    FIELD_TEXT_ENTRY* keyEntry = nullptr;
    CBVNodeNames keyNames;
    std::u16string needle;
};

enum TEXT_PART_KIND : int { PART_NAME = 0, PART_LITERAL = 1, PART_TABLE_KEY = 2 };
struct SCRIPT_TEXT_PART {
    std::u16string text;
    int kind = PART_LITERAL;
    FIELD_TEXT_ENTRY* entry = nullptr;  // of a name, resolved after compiling
};
using CBVTextParts = std::vector<SCRIPT_TEXT_PART>;

class CBVCodeItem {
public:
    explicit CBVCodeItem(int kind) : m_kind(kind) {}
    virtual ~CBVCodeItem() = default;
    virtual int Parse(const std::u16string&) { return 0; }
    int m_kind;
};

enum COMMENT_FORM : int { COMMENT_UNSET = -1, COMMENT_LITERAL = 0, COMMENT_KEY = 1, COMMENT_STRING_TABLE = 2 };

class CBVCommentCodeItem : public CBVCodeItem {
public:
    CBVCommentCodeItem() : CBVCodeItem(ITEM_COMMENT) {}
    // "comment key, value".
    int Parse(const std::u16string& statement) override;
    int m_form = COMMENT_UNSET;
    std::u16string m_target;      // lower case
    std::string m_narrowTarget;
    std::u16string m_literal;
    std::u16string m_commentKey;  // lower case
    std::u16string m_tableName;   // lower case
    // Resolved after compiling: the slot of m_narrowTarget, the string table.
    int m_targetSlot = -1;
    const CBVStringTable* m_table = nullptr;
};

class CBVFieldCodeItem : public CBVCodeItem {
public:
    CBVFieldCodeItem() : CBVCodeItem(ITEM_FIELD) {}
    std::u16string m_id;  // lower case
    std::string m_narrowId;
    std::u16string m_longName;
    std::u16string m_shortName;
    int m_size = 0;
    int m_bitOffset = 0;
    int m_bitCount = 0;
    int m_displayType = 0;
    std::unique_ptr<CBVCommentCodeItem> m_comment;
    FIELD_TEXT_ENTRY* m_entry = nullptr;  // resolved after compiling
    CBVNodeNames m_names;                 // resolved after compiling
    int m_slot = -1;                      // of m_narrowId, resolved after compiling
};

class CBVSetCodeItem : public CBVCodeItem {
public:
    CBVSetCodeItem() : CBVCodeItem(ITEM_SET) {}
    std::unique_ptr<SCRIPT_FUNC_CALL> m_call;
    std::unique_ptr<CBVTextParts> m_parts;
    std::u16string m_name;  // lower case
    std::string m_narrowName;
    std::u16string m_value;
    int m_fromFunction = 0;
    int m_numeric = 1;
    FIELD_TEXT_ENTRY* m_entry = nullptr;  // resolved after compiling
    int m_slot = -1;                      // of m_narrowName, resolved after compiling
    CBVExpression m_compiled;             // of m_value, resolved after compiling
};

class CBVProtocolCodeItem : public CBVCodeItem {
public:
    CBVProtocolCodeItem() : CBVCodeItem(ITEM_PROTOCOL) {}
    int Parse(const std::u16string& idText) override;
    std::u16string m_idText;
    uint16_t m_number = 0;
};

class CBVMoveCodeItem : public CBVCodeItem {
public:
    explicit CBVMoveCodeItem(int kind) : CBVCodeItem(kind) {}
    std::u16string m_expression;
    int m_count = 0;
    CBVExpression m_compiled;  // of m_expression, resolved after compiling
};

class CBVInOutCodeItem : public CBVCodeItem {
public:
    CBVInOutCodeItem() : CBVCodeItem(ITEM_INTO) {}
    int Parse(const std::u16string& statement) override;
};

// One comparison of a condition, worked out once.
struct CBVComparison {
    enum Kind : uint8_t { kFalse, kTrue, kNumbers, kText };
    Kind kind = kFalse;
    int op = 0;
    CBVExpression left, right;                // kNumbers
    const FIELD_TEXT_ENTRY* entry = nullptr;  // kText: the entry of the name on the left
    std::u16string text;                      // kText: the right side without its quotes
};

// A condition worked out once: its comparisons and the and/or steps in the
// order in which EvaluateCondition takes them, so that it gives the same
// result and raises the same errors as that evaluation of the tokens.
class CBVConditionProgram {
public:
    // `table` is the field text table the condition will be evaluated with.
    void Compile(const std::vector<std::u16string>& tokens, const CBVFieldTextTable* table, CBVVariableTable& names);
    // `table` null: text comparisons are false.
    int Evaluate(const CBVVariableTable& variables, const CBVFieldTextTable* table) const;

private:
    // An operand: comparison k (k >= 0), the result of step k (-2 - k), false (-1).
    static constexpr int kFalseOperand = -1;
    struct Step {
        int op;
        int left, right;
    };
    int Comparison(const CBVComparison& c, const CBVVariableTable& variables, const CBVFieldTextTable* table) const;

    // Steps whose results an evaluation holds on the stack; a longer
    // condition keeps its tokens and is evaluated from them.
    static constexpr size_t kMaxSteps = 64;

    std::vector<CBVComparison> m_comparisons;
    std::vector<Step> m_steps;
    int m_result = kFalseOperand;
    bool m_any = false;  // some operand was left
    std::vector<std::u16string> m_long;
};

struct CBVCondition {
    std::u16string text;
    std::vector<std::u16string> tokens;
    int elseFlag = 0;
    CBVConditionProgram program;  // of the tokens, resolved after compiling
};

// A text with an expression between two "$" signs, worked out once: the
// trimmed parts around it and the expression.
struct CBVEmbeddedText {
    std::u16string before, after;
    CBVExpression expression;
    void Write(const CBVVariableTable& variables, std::u16string& out) const;
};

class CBVIfCodeItem : public CBVCodeItem {
public:
    explicit CBVIfCodeItem(int kind) : CBVCodeItem(kind) {}
    CBVCondition m_condition;
};

class CBVWhileCodeItem : public CBVCodeItem {
public:
    explicit CBVWhileCodeItem(int kind) : CBVCodeItem(kind) {}
    CBVCondition m_condition;
    int m_flag = 0;
};

class CBVFuncCodeItme : public CBVCodeItem {
public:
    CBVFuncCodeItme() : CBVCodeItem(ITEM_FUNCTION) {}
    SCRIPT_FUNC_CALL m_call;
};

class CBVSumryStrCodeItem : public CBVCodeItem {
public:
    CBVSumryStrCodeItem() : CBVCodeItem(ITEM_SUMMARY) {}
    CBVTextParts m_parts;
};

// ---- Language tables ------------------------------------------------------------------

constexpr int kLanguageChinese = 4;
constexpr int kLanguageEnglish = 2;

// "zh_cn" 4, "en_us" 2, else -1 (trimmed, any case).
int GetLanguageBits(std::u16string_view key);
// Language bits of a script run from a context's language texts.
uint16_t ScriptLanguageBits(const std::u16string& language, const std::u16string& altLanguage);

struct CBVDisplayNameTable {
    int language = 0;
    std::map<std::u16string, std::pair<std::u16string, std::u16string>> chinese, english;
    auto& Map(int bits) { return bits == kLanguageChinese ? chinese : english; }
};

struct CBVCommentTable {
    int language = 0;
    std::map<std::u16string, std::u16string> chinese, english;
    auto& Map(int bits) { return bits == kLanguageChinese ? chinese : english; }
};

struct CBVStringTable {
    int language = 0;
    std::u16string name;
    std::map<int32_t, std::u16string> chinese, english;
    auto& Map(int bits) { return bits == kLanguageChinese ? chinese : english; }
};

// ---- Compiled script --------------------------------------------------------------------

constexpr size_t kMaxScriptLines = 65535;

class CBVCompiledScript {
public:
    CBVCompiledScript();
    ~CBVCompiledScript();

    // Compiles one script (its file's bytes). 0 compiled, 1 refused (with
    // one error record as a rule); `protocol` gets the header's number.
    static int Compile(std::string_view text, CBVCompiledScript* script, uint16_t* protocol);

    // Slots of the current program; 0 when it holds no statement.
    int GetItemCount() const
    {
        const uint16_t first = m_summaryMode ? m_summaryFirst : m_mainFirst;
        const uint16_t last = m_summaryMode ? m_summaryLast : m_mainLast;
        if (last <= first)
            return 0;
        return static_cast<int>(last) - static_cast<int>(first) + 1;
    }
    CBVCodeItem* GetItem(size_t slot) const;

    // Texts in the selected languages; each writes `out` (empty when none).
    void GetDisplayName(const std::u16string& key, std::u16string& out) const
    {
        DisplayName(key, false, m_languageBits, out);
    }
    void GetDisplayShortName(const std::u16string& key, std::u16string& out) const
    {
        DisplayName(key, true, m_languageBits, out);
    }
    void DisplayName(const std::u16string& key, bool shortName, uint16_t languageBits, std::u16string& out) const;
    // The texts as the tables hold them (null when none).
    const std::u16string* FindCommentText(const std::u16string& key) const;
    const std::u16string* FindStringTableText(const std::u16string& table, int32_t number) const;
    const std::u16string* FindStringTableText(const CBVStringTable* table, int32_t number) const;
    // The expression of a text of this script's tables or items; null when
    // the text holds none.
    const CBVEmbeddedText* Embedded(const std::u16string& text) const
    {
        if (m_embedded.empty())
            return nullptr;
        const auto it = m_embedded.find(&text);
        return it == m_embedded.end() ? nullptr : &it->second;
    }
    void GetCommentText(const std::u16string& key, const CBVVariableTable& variables, std::u16string& out) const;
    void GetStringTableText(const std::u16string& table, int32_t number, const CBVVariableTable& variables,
                            std::u16string& out) const;
    void GetTableText(const std::u16string& key, int summary, const CBVVariableTable& variables,
                      std::u16string& out) const;

    // Slots: index = source line; slot 0 stays empty.
    std::vector<std::unique_ptr<CBVCodeItem>> m_items;
    std::unique_ptr<CBVDisplayNameTable> m_displayNames;
    std::unique_ptr<CBVCommentTable> m_comments;
    std::unique_ptr<CBVCommentTable> m_summaries;
    std::map<std::u16string, std::unique_ptr<CBVStringTable>> m_stringTables;
    uint16_t m_mainFirst = 0, m_mainLast = 0;
    uint16_t m_summaryFirst = 0, m_summaryLast = 0;
    uint16_t m_languageBits = kLanguageEnglish;
    int m_utf8 = 0;
    int m_summaryMode = 0;
    CBVFieldTextTable* m_mainTable = nullptr;     // owned by the decoder
    CBVFieldTextTable* m_summaryTable = nullptr;  // owned by the decoder

    CBVFieldTextTable* CurrentTable() const { return m_summaryMode ? m_summaryTable : m_mainTable; }

    // Runs of each field text table: a new run leaves the texts of the last
    // one unseen.
    uint64_t m_mainRuns = 0, m_summaryRuns = 0;
    void BeginRun(const CBVFieldTextTable* table)
    {
        if (table == m_mainTable)
            ++m_mainRuns;
        else if (table == m_summaryTable)
            ++m_summaryRuns;
    }

    // Points the items of both programs at their entries in the field text
    // tables (names are never added after compiling) and at the slots of
    // their variables, and parses their expressions and conditions, so that
    // a run looks nothing up by name and parses nothing.
    void ResolveEntries();

    // A text of this script's tables or items with its "$expression$"
    // replaced by the value.
    void WriteText(const std::u16string& text, const CBVVariableTable& variables, std::u16string& out) const;

    // The names of the variables the items use, each with its slot: the
    // runner's variable table starts as a copy.
    CBVVariableTable m_variableNames;
    // The texts of the script that hold an expression, by address.
    std::unordered_map<const std::u16string*, CBVEmbeddedText> m_embedded;

    // The decode program has items beyond its header line.
    bool HasMainItems() const { return m_mainLast > m_mainFirst; }
    bool HasSummaryItems() const { return m_summaryFirst != 0 && m_summaryLast > m_summaryFirst; }
};

// ---- Shared text checks ---------------------------------------------------------------------

namespace pdetext {

bool IsSpace(char16_t c);
bool IsLetter(char16_t c);
bool IsDigit(char16_t c);
std::u16string Trim(std::u16string_view text);
std::u16string_view TrimView(std::u16string_view text);
std::u16string Lower(std::u16string_view text);
std::u16string Upper(std::u16string_view text);
std::string Narrow(std::u16string_view text);  // ASCII; other characters become '?'
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
// Keyword followed by white space or the end of the line.
bool MatchKeyword(std::u16string_view line, std::u16string_view keyword);
// Drops every leading `c` and every trailing `d`.
std::u16string StripEnds(std::u16string_view text, char16_t leading, char16_t trailing);
// A decimal integer text (a lone sign passes); false on overflow of int64.
bool ParseInteger(std::u16string_view text, int64_t& value);

} // namespace pdetext

int IsIdentifier(std::u16string_view text);
int IsIntegerText(std::u16string_view text);
int IsEnclosedText(const char16_t* suffix, std::u16string_view text, const char16_t* prefix);
int IsBalancedText(std::u16string_view text);
int IsNumericExpression(std::u16string_view text, const CBVFieldTextTable* table);
int ParseTextExpression(std::u16string_view text, const CBVFieldTextTable* table, CBVTextParts& parts);
int ParseFunctionCall(std::u16string_view text, SCRIPT_FUNC_CALL& call, const CBVFieldTextTable* table);
int ParseCondition(std::u16string_view text, const CBVFieldTextTable* table, std::vector<std::u16string>& tokens);
int SplitComparison(std::u16string_view atom, std::u16string& left, std::u16string& right, int& op);
int SplitComparisonView(std::u16string_view atom, std::u16string_view& left, std::u16string_view& right, int& op);
int GetDisplayType(std::u16string_view name);

// ---- Conditions -------------------------------------------------------------------------------

enum CONDITION_CODE : int {
    OP_GREATER = 16, OP_LESS = 17, OP_EQUAL = 18, OP_NOT_EQUAL = 19, OP_GREATER_EQUAL = 20, OP_LESS_EQUAL = 21,
    OP_AND = 23, OP_OR = 24, OP_OPEN = 25, OP_CLOSE = 26,
};

// 1 true, 0 false; throws what EvaluateExpression throws.
int EvaluateCondition(const std::vector<std::u16string>& tokens, const CBVVariableTable& variables,
                      const CBVFieldTextTable* table);
int EvaluateComparison(std::u16string_view atom, const CBVVariableTable& variables, const CBVFieldTextTable* table);

// The text FindStr searches for, from its first argument: the quotes
// removed, and backslash-r, -t and -n standing for their characters.
std::u16string FindStrNeedle(const std::u16string& argument);

// A "$" and a second one after it: the text holds an expression.
bool HasEmbeddedExpression(std::u16string_view text);
// Text with its first "$expression$" replaced by the value.
void ReplaceEmbeddedExpression(const std::u16string& text, const CBVVariableTable& variables, std::u16string& out);

// IEEE 802.3 CRC-32 with its bytes reversed: the check sequence as it reads
// big-endian on the wire.
uint32_t Crc32Fcs(size_t length, const unsigned char* bytes);
