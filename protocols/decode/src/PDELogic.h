// The logic tree that orders a program's code items into runs, if blocks and
// do-while loops, and the runner that executes it on one layer.
#pragma once

#include "PDEContext.h"
#include "PDEScript.h"

#include <memory>
#include <string>
#include <vector>


enum LOGIC_RESULT : int { LOGIC_DONE = 0, LOGIC_FAILED = 1, LOGIC_BREAK = 2, LOGIC_CONTINUE = 3 };

class CBVScriptRunner;

class CBVBaseLogic {
public:
    CBVBaseLogic(uint16_t first, uint16_t last) : m_first(first), m_last(last) {}
    virtual ~CBVBaseLogic() = default;
    // 0 built, 1 refused (with its error record where one applies).
    virtual int Build(const CBVCompiledScript& script, int insideLoop, int depth) = 0;
    virtual int Execute(CBVScriptRunner& runner) = 0;
    uint16_t m_first, m_last;
};

class CBVMixLogic : public CBVBaseLogic {
public:
    using CBVBaseLogic::CBVBaseLogic;
    int Build(const CBVCompiledScript& script, int insideLoop, int depth) override;
    int Execute(CBVScriptRunner& runner) override;
    std::vector<std::unique_ptr<CBVBaseLogic>> m_children;
};

std::unique_ptr<CBVMixLogic> CreateRootLogic();
// Build the current program of the script into the root: 0 built, 1 failed.
int BuildDecodeProgram(CBVCompiledScript& script, CBVMixLogic& root);
int BuildProgram(const CBVCompiledScript& script, CBVMixLogic& root);

class CBVScriptRunner {
public:
    // Bounds of one run: iterations of one loop execution (beyond the
    // captured length + 1) and items executed in all.
    static constexpr uint32_t kMinLoopIterations = 256;
    static constexpr uint64_t kMaxItemsPerRun = 1u << 20;

    int Bind(CBVCompiledScript* script, CPDEDecodeContext* context, CBVFieldTextTable* table);
    int BeginLayer(uint16_t protocol);
    int RunItems(uint16_t first, uint16_t last);
    // The same over the items of [first, last] looked up before.
    int RunItems(uint16_t first, uint16_t last, const std::vector<const CBVCodeItem*>& items);
    const std::u16string& GetSummaryText() const { return m_summary; }

    CBVCompiledScript* m_script = nullptr;
    CPDEDecodeContextImpl* m_context = nullptr;
    CBVVariableTable m_variables;
    CBVFieldTextTable* m_table = nullptr;
    int m_mode = 0;
    std::u16string m_summary;
    int m_blockStarted = 0;
    uint64_t m_itemsRun = 0;

    // Texts reused between items so that a run allocates nothing once warm.
    std::u16string m_value, m_text, m_part;

    uint32_t LoopBound() const;
    bool CanRun(uint16_t first, uint16_t last) const;
    // LOGIC_DONE, or LOGIC_BREAK / LOGIC_CONTINUE that end the run.
    int RunItem(const CBVCodeItem& item);
    bool OutOfBudget() const { return m_itemsRun >= kMaxItemsPerRun; }

    void RunFieldItem(const CBVFieldCodeItem& item);
    void RunCommentItem(const CBVCommentCodeItem& item);
    void RunSetItem(const CBVSetCodeItem& item);
    void RunMoveItem(const CBVMoveCodeItem& item);
    void RunSummaryItem(const CBVSumryStrCodeItem& item);
    void RunFunctionItem(const CBVFuncCodeItme& item);
    // The description a record gives: a text of the script as it stands
    // (`stable`), else one built in m_text.
    std::u16string_view DescriptionText(const CBVCommentCodeItem& record, bool& stable);
    void BuildSummaryText(const CBVTextParts& parts, std::u16string& out);
    // The text of a name's field text entry shown by its display type.
    void EntryText(const FIELD_TEXT_ENTRY& entry, std::u16string& out) const;
    // The names of the node that a statement names by its first argument.
    PDE_NODE_NAMES KeyNames(const SCRIPT_FUNC_CALL& call) const;
};

// Built-in functions (value functions give a number, or a text for ids 9-11).
int64_t RunValueBuiltin(CBVScriptRunner& runner, const SCRIPT_FUNC_CALL& call, std::u16string* text);
void RunStatementBuiltin(CBVScriptRunner& runner, const SCRIPT_FUNC_CALL& call);
