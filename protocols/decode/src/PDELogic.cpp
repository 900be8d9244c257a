/*
 * Turns a compiled script's item range into a tree of logic nodes and runs that tree with a script
 * runner. A mix node splits its range into if blocks, do-while blocks and runs of plain items; if
 * and while nodes split their ranges into branch or loop bodies. Those bodies are flat runs when
 * nothing nests in them and mix nodes otherwise. Execution passes LOGIC_DONE, LOGIC_BREAK,
 * LOGIC_CONTINUE or LOGIC_FAILED up the tree, with break and continue stopping at the nearest
 * loop. Bind must come first: it resets the runner and gives it the script, context and text table
 * that CanRun requires.
 */
#include "PDELogic.h"

#include "PDEContext.h"
#include "PDENumberText.h"
#include "PDEScriptErrors.h"
#include "bvfmt.h"
#include "bvpre.h"

#include <algorithm>

using namespace pdenum;

namespace {

// If and do blocks nest at most this deep; deeper scripts are refused
// instead of risking the stack while building or running.
constexpr int kMaxNesting = 64;

class CBVSingleLogic : public CBVBaseLogic {
public:
    using CBVBaseLogic::CBVBaseLogic;
    int Build(const CBVCompiledScript& script, int, int) override
    {
        // A range whose last item is before its first, or which ends at item 0, is refused.
        if (m_last < m_first || m_last == 0)
            return 1;
        // The items of the run, looked up once.
        for (uint32_t i = m_first; i <= m_last; ++i)
            if (const CBVCodeItem* item = script.GetItem(i))
                m_items.push_back(item);
        return 0;
    }
    // The range is passed along with the cached items so the runner can check that it lies inside
    // the program.
    int Execute(CBVScriptRunner& runner) override { return runner.RunItems(m_first, m_last, m_items); }

private:
    std::vector<const CBVCodeItem*> m_items;
};

// A condition that cannot be evaluated counts as false.
bool Holds(const CBVCondition& condition, CBVScriptRunner& runner, const CBVFieldTextTable* table)
{
    try {
        // The condition program reads the runner's variables and, when given, the field text
        // table; any exception from it makes the condition false.
        return condition.program.Evaluate(runner.m_variables, table) != 0;
    } catch (const std::exception&) {
        return false;
    }
}

const CBVCondition* ConditionOf(const CBVCodeItem* item)
{
    // Items from ITEM_IF through ITEM_ENDIF carry an if condition, and do and while items carry a
    // loop condition. Other items give null, so callers use this only on those kinds.
    if (item->m_kind >= ITEM_IF && item->m_kind <= ITEM_ENDIF)
        return &static_cast<const CBVIfCodeItem*>(item)->m_condition;
    if (item->m_kind == ITEM_DO || item->m_kind == ITEM_WHILE)
        return &static_cast<const CBVWhileCodeItem*>(item)->m_condition;
    return nullptr;
}

std::unique_ptr<CBVBaseLogic> MakeBody(bool structured, uint16_t first, uint16_t last)
{
    // Structured bodies hold nested blocks or break/continue and are split again by a mix node;
    // the rest run as one flat list of items.
    if (structured)
        return std::make_unique<CBVMixLogic>(first, last);
    return std::make_unique<CBVSingleLogic>(first, last);
}

struct CBVIfBranch {
    std::unique_ptr<CBVBaseLogic> child;
    CBVCondition condition;
};

class CBVIfLogic : public CBVBaseLogic {
public:
    using CBVBaseLogic::CBVBaseLogic;

    int Build(const CBVCompiledScript& script, int insideLoop, int depth) override
    {
        // An if needs at least its opener and its endif, so a one-item range is refused.
        if (m_first >= m_last || m_last == 0)
            return 1;
        if (depth > kMaxNesting) {
            pde::AddScriptError(-1, SCRIPT_ERROR_IF);
            return 1;
        }
        // level counts open ifs: at 1, items belong to this node's branches; higher means they sit
        // inside a nested if, whose else and endif items this scan passes over.
        int level = 0;
        CBVCondition pending;
        uint32_t bodyStart = 0;
        bool structured = false;
        auto closeBranch = [&](uint32_t end) {
            // An else or endif right after its opener leaves bodyStart one past end, which is
            // reported as an error. Example: if at 10 and else at 11 give the body 11..10.
            if (bodyStart > end) {
                pde::AddScriptError(-1, SCRIPT_ERROR_IF);
                return false;
            }
            m_branches.push_back({MakeBody(structured, static_cast<uint16_t>(bodyStart), static_cast<uint16_t>(end)),
                                  pending});
            return true;
        };
        for (uint32_t i = m_first; i <= m_last; ++i) {
            const CBVCodeItem* item = script.GetItem(i);
            if (!item)
                continue;
            switch (item->m_kind) {
            case ITEM_IF:
                // The first if is this node's own opener and starts the first branch; any deeper
                // if makes the current branch structured.
                if (++level == 1) {
                    pending = *ConditionOf(item);
                    bodyStart = i + 1;
                    structured = false;
                } else {
                    structured = true;
                }
                break;
            case ITEM_ELSEIF:
            case ITEM_ELSE:
                if (level == 1) {
                    if (!closeBranch(i - 1))
                        return 1;
                    pending = *ConditionOf(item);
                    bodyStart = i + 1;
                    structured = false;
                }
                break;
            case ITEM_ENDIF:
                if (level == 1) {
                    if (!closeBranch(i - 1))
                        return 1;
                    // The endif at level 1 ends the scan, since it is the last item of this node's
                    // range.
                    i = m_last;
                } else {
                    --level;
                }
                break;
            case ITEM_DO:
            case ITEM_WHILE:
            case ITEM_BREAK:
            case ITEM_CONTINUE:
                // A loop or break/continue in a branch needs a mix node, so that its placement is
                // checked against insideLoop.
                structured = true;
                break;
            default:
                break;
            }
        }
        // Bodies are built after the scan, one level deeper, keeping the caller's insideLoop so
        // that a break inside an if inside a loop is accepted.
        for (CBVIfBranch& branch : m_branches)
            if (branch.child->Build(script, insideLoop, depth + 1) != 0)
                return 1;
        return 0;
    }

    int Execute(CBVScriptRunner& runner) override
    {
        for (CBVIfBranch& branch : m_branches) {
            // Only the first branch that holds runs; a branch whose condition has elseFlag runs
            // without being evaluated. Break and continue pass through to the enclosing loop, and
            // any other result, a failure among them, ends the if as done.
            if (branch.condition.elseFlag || Holds(branch.condition, runner, runner.m_table)) {
                const int result = branch.child->Execute(runner);
                return result == LOGIC_BREAK || result == LOGIC_CONTINUE ? result : LOGIC_DONE;
            }
        }
        return LOGIC_DONE;
    }

private:
    std::vector<CBVIfBranch> m_branches;
};

class CBVWhileLogic : public CBVBaseLogic {
public:
    using CBVBaseLogic::CBVBaseLogic;

    int Build(const CBVCompiledScript& script, int, int depth) override
    {
        if (m_first >= m_last || m_last == 0)
            return 1;
        // A do directly followed by its while has an empty body and is reported as a loop error,
        // as is nesting past kMaxNesting.
        if (m_last == m_first + 1 || depth > kMaxNesting) {
            pde::AddScriptError(-1, SCRIPT_ERROR_LOOP);
            return 1;
        }
        // count tracks open do items, and the while met with count at 1 closes this loop. A second
        // do or any if-family item inside makes the body structured.
        int count = 0;
        bool structured = false;
        for (uint32_t i = m_first; i <= m_last; ++i) {
            const CBVCodeItem* item = script.GetItem(i);
            if (!item)
                continue;
            if (item->m_kind == ITEM_DO) {
                if (++count > 1)
                    structured = true;
            } else if (item->m_kind >= ITEM_IF && item->m_kind <= ITEM_ENDIF) {
                structured = true;
            } else if (item->m_kind == ITEM_WHILE) {
                if (count == 1) {
                    m_condition = *ConditionOf(item);
                    m_body = MakeBody(structured, static_cast<uint16_t>(m_first + 1), static_cast<uint16_t>(i - 1));
                    // The body is built with insideLoop set, which allows break and continue in
                    // it.
                    return m_body->Build(script, 1, depth + 1);
                }
                --count;
            }
        }
        // Reached only when no while matches this node's do.
        pde::AddScriptError(-1, SCRIPT_ERROR_LOOP);
        return 1;
    }

    int Execute(CBVScriptRunner& runner) override
    {
        // Bounded: packet bytes must never hang a caller.
        const uint32_t bound = runner.LoopBound();
        // The body runs at most LoopBound() times. Example: with a bound of 3, the third pass
        // returns LOGIC_FAILED even if the condition would now be false. Continue, like a plain
        // end, goes on to the condition, which is read without the field text table.
        for (uint32_t iteration = 0;; ++iteration) {
            const int result = m_body->Execute(runner);
            if (result == LOGIC_BREAK)
                return LOGIC_DONE;
            if (result == LOGIC_FAILED || iteration + 1 >= bound || runner.OutOfBudget())
                return LOGIC_FAILED;
            if (!Holds(m_condition, runner, nullptr))
                return LOGIC_DONE;
        }
    }

private:
    std::unique_ptr<CBVBaseLogic> m_body;
    CBVCondition m_condition;
};

// The matching closer of the opener at `start` (nested openers counted), or 0.
uint32_t FindCloser(const CBVCompiledScript& script, uint32_t start, uint32_t last, int opener, int closer)
{
    // Example: do at 5, do at 6, while at 8, while at 9. depth rises to 1 at 6 and drops back to 0
    // at 8 without returning, so 9 is returned. A real closer always lies after start, so 0 is
    // free to mean none.
    int depth = 0;
    for (uint32_t i = start + 1; i <= last; ++i) {
        const CBVCodeItem* item = script.GetItem(i);
        if (!item)
            continue;
        if (item->m_kind == opener)
            ++depth;
        else if (item->m_kind == closer && depth-- == 0)
            return i;
    }
    return 0;
}

} // namespace

int CBVMixLogic::Build(const CBVCompiledScript& script, int insideLoop, int depth)
{
    if (script.GetItemCount() == 0)
        return 1;
    // Else-family items and while items met here have no opener in this range, and break or
    // continue is refused outside any loop. Each reports its error kind and stops the build.
    auto misplaced = [&](const CBVCodeItem* item, uint32_t i) {
        switch (item->m_kind) {
        case ITEM_ELSEIF:
        case ITEM_ELSE:
        case ITEM_ENDIF:
            pde::AddScriptError(-1, SCRIPT_ERROR_IF);
            return true;
        case ITEM_WHILE:
            pde::AddScriptError(-1, SCRIPT_ERROR_LOOP);
            return true;
        case ITEM_BREAK:
        case ITEM_CONTINUE:
            if (insideLoop)
                return false;
            pde::AddScriptError(static_cast<int>(i), SCRIPT_ERROR_PLACE);
            return true;
        default:
            return false;
        }
    };
    for (uint32_t i = m_first; i <= m_last;) {
        const CBVCodeItem* item = script.GetItem(i);
        if (!item) {
            ++i;
            continue;
        }
        // An if or do takes everything up to its matching closer as one child; without a closer
        // the build fails.
        if (item->m_kind == ITEM_IF || item->m_kind == ITEM_DO) {
            const bool isIf = item->m_kind == ITEM_IF;
            const uint32_t end = isIf ? FindCloser(script, i, m_last, ITEM_IF, ITEM_ENDIF)
                                      : FindCloser(script, i, m_last, ITEM_DO, ITEM_WHILE);
            if (end == 0) {
                pde::AddScriptError(-1, isIf ? SCRIPT_ERROR_IF : SCRIPT_ERROR_LOOP);
                return 1;
            }
            if (isIf)
                m_children.push_back(std::make_unique<CBVIfLogic>(static_cast<uint16_t>(i), static_cast<uint16_t>(end)));
            else
                m_children.push_back(
                    std::make_unique<CBVWhileLogic>(static_cast<uint16_t>(i), static_cast<uint16_t>(end)));
            i = end + 1;
            continue;
        }
        if (misplaced(item, i))
            return 1;
        // Otherwise a run of plain items extends up to the next if or do, each item checked for
        // misplacement. Missing item numbers are skipped without ending the run.
        uint32_t end = i;
        uint32_t k = i + 1;
        for (; k <= m_last; ++k) {
            const CBVCodeItem* next = script.GetItem(k);
            if (!next)
                continue;
            if (next->m_kind == ITEM_IF || next->m_kind == ITEM_DO)
                break;
            if (misplaced(next, k))
                return 1;
            end = k;
        }
        m_children.push_back(std::make_unique<CBVSingleLogic>(static_cast<uint16_t>(i), static_cast<uint16_t>(end)));
        // Resumes at the if or do that ended the run, or past m_last.
        i = k;
    }
    // Children keep this node's depth; only if and while nodes add a level.
    for (auto& child : m_children)
        if (child->Build(script, insideLoop, depth) != 0)
            return 1;
    return 0;
}

int CBVMixLogic::Execute(CBVScriptRunner& runner)
{
    for (auto& child : m_children) {
        const int result = child->Execute(runner);
        // Break and continue stop the sequence and go to the enclosing loop. A failed child does
        // not stop it by itself; the budget does, checked after each child.
        if (result == LOGIC_BREAK || result == LOGIC_CONTINUE)
            return result;
        if (runner.OutOfBudget())
            return LOGIC_FAILED;
    }
    return LOGIC_DONE;
}

// The range (0, 0) holds until BuildProgram sets it from the script.
std::unique_ptr<CBVMixLogic> CreateRootLogic() { return std::make_unique<CBVMixLogic>(0, 0); }

int BuildProgram(const CBVCompiledScript& script, CBVMixLogic& root)
{
    if (script.GetItemCount() == 0)
        return 1;
    // Summary mode builds over the summary items, otherwise over the main items.
    root.m_first = script.m_summaryMode ? script.m_summaryFirst : script.m_mainFirst;
    root.m_last = script.m_summaryMode ? script.m_summaryLast : script.m_mainLast;
    return root.Build(script, 0, 0) != 0 ? 1 : 0;
}

int BuildDecodeProgram(CBVCompiledScript& script, CBVMixLogic& root)
{
    // A decode program always uses the main range.
    script.m_summaryMode = 0;
    return BuildProgram(script, root);
}

// ---- Runner --------------------------------------------------------------------------------

int CBVScriptRunner::Bind(CBVCompiledScript* script, CPDEDecodeContext* context, CBVFieldTextTable* table)
{
    if (!script || !context || !table || script->GetItemCount() == 0)
        return 1;
    // Only contexts of this library carry the operations the runner needs.
    auto* impl = dynamic_cast<CPDEDecodeContextImpl*>(context);
    if (!impl)
        return 1;
    // Clear keeps names and slots, so slot numbers compiled into the script's expressions stay
    // valid from run to run.
    m_variables.Clear();
    // Nothing of the last packet shows through in summaries or text
    // comparisons: the fields this run does not read have no text.
    script->BeginRun(table);
    m_summary.clear();
    m_blockStarted = 0;
    // The item count is per run: kMaxItemsPerRun bounds everything that one Bind starts.
    m_itemsRun = 0;
    m_script = script;
    m_context = impl;
    m_table = table;
    return 0;
}

int CBVScriptRunner::BeginLayer(uint16_t protocol)
{
    const BVPRE_PROTOCOL_INFO* info = BVPRE_GetProtocolInfo(protocol);
    // An unknown protocol, or a runner not yet bound, gives 1 and begins no node.
    if (!info || !m_context)
        return 1;
    // The recogniser keeps its protocol records for the life of the process.
    auto text = [](const char16_t* t) { return t ? std::u16string_view(t) : std::u16string_view(u""); };
    m_context->BeginNode({text(info->name), text(info->longName), text(info->shortName), true}, 2);
    return 0;
}

uint32_t CBVScriptRunner::LoopBound() const
{
    const uint32_t captured = m_context ? m_context->CapturedLength() : 0;
    // Example: a captured length of 1500 gives 1501, unless kMinLoopIterations is larger; an
    // unbound runner counts the length as 0.
    return std::max<uint32_t>(captured + 1, kMinLoopIterations);
}

bool CBVScriptRunner::CanRun(uint16_t first, uint16_t last) const
{
    if (!m_script || !m_context || m_script->GetItemCount() == 0)
        return false;
    const uint16_t programFirst = m_script->m_summaryMode ? m_script->m_summaryFirst : m_script->m_mainFirst;
    const uint16_t programLast = m_script->m_summaryMode ? m_script->m_summaryLast : m_script->m_mainLast;
    // A range must be ordered and lie inside the program range of the current mode.
    return first >= programFirst && last <= programLast && first <= last;
}

int CBVScriptRunner::RunItem(const CBVCodeItem& item)
{
    // An item that fails, an evaluation error among them, has no effect.
    try {
        switch (item.m_kind) {
        case ITEM_FIELD: RunFieldItem(static_cast<const CBVFieldCodeItem&>(item)); break;
        case ITEM_COMMENT: RunCommentItem(static_cast<const CBVCommentCodeItem&>(item)); break;
        case ITEM_SET: RunSetItem(static_cast<const CBVSetCodeItem&>(item)); break;
        case ITEM_MOVE: RunMoveItem(static_cast<const CBVMoveCodeItem&>(item)); break;
        case ITEM_MOVETOEND: m_context->MoveData(0x2FFFFFFF); break;
        case ITEM_INTO: m_context->EnterField(); break;
        case ITEM_OUT: m_context->LeaveField(); break;
        case ITEM_SUMMARY: RunSummaryItem(static_cast<const CBVSumryStrCodeItem&>(item)); break;
        case ITEM_FUNCTION: RunFunctionItem(static_cast<const CBVFuncCodeItme&>(item)); break;
        // Only break and continue items change the result; it goes up the tree until a loop node
        // takes it.
        case ITEM_BREAK: return LOGIC_BREAK;
        case ITEM_CONTINUE: return LOGIC_CONTINUE;
        default: break;
        }
    } catch (const std::exception&) {
    }
    return LOGIC_DONE;
}

int CBVScriptRunner::RunItems(uint16_t first, uint16_t last)
{
    if (!CanRun(first, last))
        return LOGIC_FAILED;
    // Missing item numbers are skipped and do not count against the budget.
    for (uint32_t i = first; i <= last; ++i) {
        const CBVCodeItem* item = m_script->GetItem(i);
        if (!item)
            continue;
        // m_itemsRun spans every RunItems call since Bind, so all loops share one budget.
        if (++m_itemsRun > kMaxItemsPerRun)
            return LOGIC_FAILED;
        const int result = RunItem(*item);
        if (result != LOGIC_DONE)
            return result;
    }
    return LOGIC_DONE;
}

int CBVScriptRunner::RunItems(uint16_t first, uint16_t last, const std::vector<const CBVCodeItem*>& items)
{
    if (!CanRun(first, last))
        return LOGIC_FAILED;
    // The list comes from CBVSingleLogic::Build and so holds no missing items.
    for (const CBVCodeItem* item : items) {
        if (++m_itemsRun > kMaxItemsPerRun)
            return LOGIC_FAILED;
        const int result = RunItem(*item);
        if (result != LOGIC_DONE)
            return result;
    }
    return LOGIC_DONE;
}

namespace {

// A decimal text as the C runtime reads it: an optional sign, digits up to
// the first other character; saturating.
int64_t ReadDecimal(const std::u16string& text)
{
    // Example: " -42abc" gives -42 and a text with no digits gives 0; digits past INT64_MAX stop
    // at INT64_MAX, or at -INT64_MAX with a minus sign.
    size_t i = 0;
    while (i < text.size() && pdetext::IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    uint64_t value = 0;
    for (; i < text.size() && pdetext::IsDigit(text[i]); ++i) {
        value = value * 10 + static_cast<unsigned>(text[i] - u'0');
        if (value > static_cast<uint64_t>(INT64_MAX)) {
            value = static_cast<uint64_t>(INT64_MAX);
            break;
        }
    }
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

} // namespace

void CBVScriptRunner::EntryText(const FIELD_TEXT_ENTRY& entry, std::u16string& out) const
{
    switch (entry.type) {
    case PDE_TYPE_IPV4: {
        // The entry holds the address as a decimal number, and its bytes go to SetIpv4 lowest
        // first. Example: 16909060, which is 0x01020304, gives the bytes 4, 3, 2, 1.
        const uint32_t address = static_cast<uint32_t>(ReadDecimal(entry.Text()));
        const unsigned char bytes[4] = {static_cast<unsigned char>(address), static_cast<unsigned char>(address >> 8),
                                        static_cast<unsigned char>(address >> 16),
                                        static_cast<unsigned char>(address >> 24)};
        SetIpv4(out, bytes);
        return;
    }
    case PDE_TYPE_CHKNUM:
        out = u"0x";
        AppendHex(out, static_cast<uint32_t>(ReadDecimal(entry.Text())), 4);
        return;
    case PDE_TYPE_TIME: {
        CBVDataFormat format;
        out = format.FormatHiResTime(ReadDecimal(entry.Text()));
        return;
    }
    default:
        out = entry.Text();
        return;
    }
}

PDE_NODE_NAMES CBVScriptRunner::KeyNames(const SCRIPT_FUNC_CALL& call) const
{
    const std::u16string& key = call.arguments[0];
    // With a key entry, the names are the key and, for a string entry, the entry's current text;
    // without one, the script's names for the language class are used.
    if (call.keyEntry) {
        // The entry's text changes from run to run: copied.
        if (call.keyEntry->type == PDE_TYPE_STRING)
            return {key, call.keyEntry->Text(), u"", false};
        return {key, u"", u"", true};
    }
    const int c = NameClass(m_script->m_languageBits);
    return {key, call.keyNames.longName[c], call.keyNames.shortName[c], true};
}

void CBVScriptRunner::RunFieldItem(const CBVFieldCodeItem& item)
{
    const int nameClass = NameClass(m_script->m_languageBits);
    const PDE_NODE_NAMES names{item.m_id, item.m_names.longName[nameClass], item.m_names.shortName[nameClass], true};
    CPDEDecodeContextImpl& c = *m_context;

    // What the field's entry gets: the value as a number, or the field's text.
    enum { kUnsigned, kSigned, kText } shown = kUnsigned;
    const PDE_TEXT* text = nullptr;
    uint64_t shownNumber = 0;
    BVRESULT result = BV_FAIL;
    int64_t value = 0;
    bool store = true;
    const int type = item.m_displayType;
    // Display types BIN through OCT are numbers: a bit field when the item has a bit offset or
    // count, else a whole number of 1, 2, 3, 4, 6 or 8 bytes. Any other size adds nothing.
    if (type >= PDE_TYPE_BIN && type <= PDE_TYPE_OCT) {
        if (item.m_bitOffset != 0 || item.m_bitCount != 0) {
            uint32_t bits = 0;
            // A bit field over a size outside 1..4 leaves result at BV_FAIL, so nothing is stored.
            if (item.m_size >= 1 && item.m_size <= 4)
                result = c.AddBitsField(names, static_cast<uint8_t>(item.m_size),
                                        static_cast<uint8_t>(item.m_bitOffset), static_cast<uint8_t>(item.m_bitCount),
                                        type, &bits);
            // The variable gets the bits as a signed 32-bit value while the entry shows them
            // unsigned. Example: bits 0xFFFFFFFF store -1 and show 4294967295.
            value = static_cast<int32_t>(bits);
            shownNumber = bits;
        } else {
            switch (item.m_size) {
            case 1: case 2: case 3: case 4: case 6: case 8: break;
            default: return;
            }
            uint64_t number = 0;
            result = c.AddNumberField(names, type, static_cast<size_t>(item.m_size), &number);
            value = static_cast<int64_t>(number);
            shownNumber = number;
        }
    } else {
        switch (type) {
        case PDE_TYPE_PORT: {
            uint16_t v = 0;
            result = c.AddPortField(names, &v);
            value = v;
            break;
        }
        case PDE_TYPE_TIME: {
            uint32_t v = 0;
            result = c.AddTimeField(names, 4, &v);
            value = v;
            break;
        }
        case PDE_TYPE_IPV4: {
            uint32_t v = 0;
            result = c.AddIPv4Field(names, &v);
            value = v;
            // IPv4, checksum, MAC, IPv6 and string fields leave the item's slot alone; only
            // number, bit, port and time fields set it.
            store = false;
            break;
        }
        case PDE_TYPE_CHKNUM: {
            uint32_t v = 0;
            result = c.AddChecksumField(names, &v);
            value = static_cast<int32_t>(v);
            shown = kSigned;
            store = false;
            break;
        }
        case PDE_TYPE_MAC:
            result = c.AddMacField(names, &text);
            shown = kText;
            store = false;
            break;
        case PDE_TYPE_IPV6:
            result = c.AddIPv6Field(names, &text);
            shown = kText;
            store = false;
            break;
        case PDE_TYPE_STRING:
            result = c.AddStringField(names, item.m_size, &text);
            shown = kText;
            store = false;
            break;
        default:
            return;
        }
        shownNumber = static_cast<uint64_t>(value);
    }
    // A field the context could not add changes no variable, entry or text.
    if (result != BV_OK)
        return;
    if (store)
        m_variables.SetAt(item.m_slot, value);
    if (FIELD_TEXT_ENTRY* entry = item.m_entry) {
        // A text field sets its entry only when its text is non-empty.
        if (shown == kUnsigned)
            entry->SetUnsigned(shownNumber);
        else if (shown == kSigned)
            entry->SetSigned(value);
        else if (text && !text->empty())
            entry->SetText(text->view());
    }
    if (item.m_comment) {
        bool stable = false;
        // stable is false when the description was written into m_text, which the next description
        // or summary overwrites.
        const std::u16string_view description = DescriptionText(*item.m_comment, stable);
        c.SetCurrentText(description, stable);
    }
}

void CBVScriptRunner::RunCommentItem(const CBVCommentCodeItem& item)
{
    bool stable = false;
    const std::u16string_view text = DescriptionText(item, stable);
    m_context->SetFieldTextByName(text, stable, item.m_target);
}

void CBVScriptRunner::RunSetItem(const CBVSetCodeItem& item)
{
    FIELD_TEXT_ENTRY* entry = item.m_entry;
    if (item.m_fromFunction && item.m_call) {
        const int id = item.m_call->id;
        // Formatting builtins give text, which is swapped into the entry; m_value is left holding
        // the entry's old text and is cleared before its next use.
        if (id >= FN_FORMATIP && id <= FN_FORMATTIME) {
            m_value.clear();
            RunValueBuiltin(*this, *item.m_call, &m_value);
            if (entry)
                entry->SwapText(m_value);
        } else if (id == FN_FINDSTR) {
            // FINDSTR's result is cut to 32 bits and kept signed, so a negative result reaches
            // both the variable and the entry.
            const int32_t found = static_cast<int32_t>(RunValueBuiltin(*this, *item.m_call, nullptr));
            m_variables.SetAt(item.m_slot, found);
            if (entry)
                entry->SetSigned(found);
        } else {
            const int64_t value = RunValueBuiltin(*this, *item.m_call, nullptr);
            m_variables.SetAt(item.m_slot, value);
            if (entry)
                entry->SetUnsigned(static_cast<uint64_t>(value));
        }
    } else if (item.m_numeric) {
        // Per CBVExpression the result is 0 or above. An evaluation error throws through to
        // RunItem, leaving the slot as it was.
        const int64_t value = item.m_compiled.Evaluate(m_variables);
        m_variables.SetAt(item.m_slot, value);
        if (entry)
            entry->SetUnsigned(static_cast<uint64_t>(value));
    } else {
        m_value.clear();
        if (item.m_parts)
            BuildSummaryText(*item.m_parts, m_value);
        if (entry)
            entry->SwapText(m_value);
    }
}

void CBVScriptRunner::RunMoveItem(const CBVMoveCodeItem& item)
{
    int delta = item.m_count;
    // A computed move is read through 32 bits. Example: 4294967295 gives -1.
    if (!item.m_expression.empty())
        delta = static_cast<int32_t>(static_cast<uint32_t>(item.m_compiled.Evaluate(m_variables)));
    m_context->MoveData(delta);
}

void CBVScriptRunner::RunSummaryItem(const CBVSumryStrCodeItem& item)
{
    BuildSummaryText(item.m_parts, m_text);
    // The text table gets the summary only when it has a "summarystr" entry; m_summary keeps a
    // copy either way.
    const auto entry = m_table->find(std::u16string_view(u"summarystr"));
    if (entry != m_table->end())
        entry->second.SetText(m_text);
    m_summary = m_text;
}

void CBVScriptRunner::RunFunctionItem(const CBVFuncCodeItme& item)
{
    RunStatementBuiltin(*this, item.m_call);
}

std::u16string_view CBVScriptRunner::DescriptionText(const CBVCommentCodeItem& record, bool& stable)
{
    const std::u16string* text = nullptr;
    switch (record.m_form) {
    case COMMENT_LITERAL:
        text = &record.m_literal;
        break;
    case COMMENT_KEY:
        text = m_script->FindCommentText(record.m_commentKey);
        break;
    case COMMENT_STRING_TABLE:
        // A string-table comment picks its text by a variable's value; an unset variable leaves no
        // text.
        if (const int64_t* value = m_variables.FindAt(record.m_targetSlot))
            text = m_script->FindStringTableText(record.m_table, static_cast<int32_t>(static_cast<uint32_t>(*value)));
        break;
    default:
        break;
    }
    // Every text of the script with an expression is known by its address.
    const CBVEmbeddedText* embedded = text ? m_script->Embedded(*text) : nullptr;
    // A missing text, or one with no embedded expression, is stable and returned as is (empty when
    // missing). An embedded one is written into m_text with the current variables.
    stable = !embedded;
    if (stable)
        return text ? std::u16string_view(*text) : std::u16string_view(u"");
    embedded->Write(m_variables, m_text);
    return m_text;
}

void CBVScriptRunner::BuildSummaryText(const CBVTextParts& parts, std::u16string& out)
{
    // out is cleared first, and m_part is the scratch for each part, so out must not be m_part.
    out.clear();
    for (const SCRIPT_TEXT_PART& part : parts) {
        switch (part.kind) {
        case PART_NAME:
            if (part.entry) {
                EntryText(*part.entry, m_part);
                out += m_part;
            }
            break;
        case PART_LITERAL:
            out += part.text;
            break;
        case PART_TABLE_KEY:
            // A table key gives the text that GetTableText picks with the runner's mode and
            // variables.
            m_script->GetTableText(part.text, m_mode, m_variables, m_part);
            out += m_part;
            break;
        default:
            break;
        }
    }
}
