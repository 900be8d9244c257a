/*
 * Implements the two kinds of decoder that the engine keeps in its protocol array. The shared base
 * answers interface queries only for the decode-protocol interface, and it keeps the protocol
 * number and the enabled flag. A script decoder must compile first. Compile builds the decode
 * tree, the summary tree and the runner, and only after that do DecodeLayer and DecodeSummary do
 * any work, both through Run with the table and tree of their mode. A module decoder passes
 * description and source-name queries to the module bound to it and holds one reference to that
 * module.
 */
#include "PDEDecoders.h"

#include "PDEContext.h"
#include "PDEScriptErrors.h"
#include "bvpre.h"

#include <new>

BVRESULT CPDEDecoderBase::QueryInterface(const GUID& iid, void** out)
{
    // A null out pointer gives DOM_E_POINTER here, while the getters below give DOM_E_INVALIDARG
    // for the same case.
    if (!out)
        return DOM_E_POINTER;
    if (iid == IID_CPDEDecodeProtocol) {
        *out = static_cast<CPDEDecodeProtocol*>(this);
        return BV_OK;
    }
    return DOM_E_NOINTERFACE;
}

BVRESULT CPDEDecoderBase::GetProtocolId(uint16_t* out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    *out = m_number;
    return BV_OK;
}

BVRESULT CPDEDecoderBase::GetEnabled(int* out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    *out = m_enabled;
    return BV_OK;
}

// Any value is stored as given. The engine treats 0 as off, but a summary runs only at exactly 1,
// so a value of 2 still decodes layers and fields yet gives no summary.
BVRESULT CPDEDecoderBase::SetEnabled(int enabled)
{
    m_enabled = enabled;
    return BV_OK;
}


// ---- Script decoder ---------------------------------------------------------------------

BVRESULT CPDEScriptProtocol::GetDescription(const char16_t** out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    // Number 0 gets no protocol-info lookup and fails. The text is rebuilt into m_description on
    // each call, so the returned pointer stays valid only until the next call or until this
    // decoder is destroyed.
    const BVPRE_PROTOCOL_INFO* info = m_number ? BVPRE_GetProtocolInfo(m_number) : nullptr;
    if (!info)
        return BV_FAIL;
    m_description = u"Brimvale ";
    m_description += info->id ? info->id : u"";
    m_description += u" Decoder";
    *out = m_description.c_str();
    return BV_OK;
}

BVRESULT CPDEScriptProtocol::GetSourceName(const char16_t** out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    *out = m_sourceName.c_str();
    return BV_OK;
}

int CPDEScriptProtocol::Compile(const std::u16string& sourceName, std::string_view text)
{
    try {
        // The compiled script is given the addresses of this object's own tables before it
        // compiles into them.
        m_script.m_mainTable = &m_mainTable;
        m_script.m_summaryTable = &m_summaryTable;
        uint16_t number = 0xFFFF;
        bool built = CBVCompiledScript::Compile(text, &m_script, &number) == 0;
        // Before the logic trees are built: they copy the conditions.
        if (built)
            m_script.ResolveEntries();
        if (built) {
            m_decodeRoot = CreateRootLogic();
            built = BuildDecodeProgram(m_script, *m_decodeRoot) == 0;
        }
        if (built) {
            // Summary mode is on only while the summary tree is built, so the script is left in
            // decode mode, and Run sets the mode again on each call.
            m_script.m_summaryMode = 1;
            // A script with no items gets no summary tree, and a summary run then executes
            // nothing.
            if (m_script.GetItemCount() > 0) {
                m_summaryRoot = CreateRootLogic();
                built = BuildProgram(m_script, *m_summaryRoot) == 0;
            }
            m_script.m_summaryMode = 0;
        }
        if (!built) {
            pde::NameScriptError(sourceName);
            return 1;
        }
        // The runner, number and source name are set only after everything has built, so a decoder
        // whose compile failed keeps no runner, and Run returns 1 for it.
        m_runner.reset(new CBVScriptRunner);
        m_runner->m_variables = m_script.m_variableNames;
        m_number = number;
        m_sourceName = sourceName;
        return 0;
    } catch (const std::exception&) {
        pde::NameScriptError(sourceName);
        return 1;
    }
}

int CPDEScriptProtocol::Run(CPDEDecodeContext* context, uint16_t protocol, bool summary)
{
    if (!context)
        return 1;
    // Run returns 1 for a null context, for an uncompiled decoder, or when binding or starting the
    // layer fails. Otherwise it runs the tree of the chosen mode against that mode's table.
    m_script.m_summaryMode = summary ? 1 : 0;
    if (!m_runner)
        return 1;
    CBVScriptRunner& runner = *m_runner;
    if (runner.Bind(&m_script, context, summary ? &m_summaryTable : &m_mainTable) != 0)
        return 1;
    // The nodes refer to the names of this script.
    runner.m_context->Retain(this);
    if (runner.BeginLayer(protocol) != 0)
        return 1;
    runner.m_mode = summary ? 1 : 0;
    CBVMixLogic* root = summary ? m_summaryRoot.get() : m_decodeRoot.get();
    if (root)
        root->Execute(runner);
    // When the tree set no m_blockStarted, EndNode(-1) is called on the context here.
    if (!runner.m_blockStarted)
        context->EndNode(-1);
    return 0;
}

BVRESULT CPDEScriptProtocol::DecodeLayer(CPDEDecodeContext* context, uint16_t protocol)
{
    try {
        return Run(context, protocol, false);
    } catch (const std::exception&) {
        return BV_FAIL;
    }
}

BVRESULT CPDEScriptProtocol::DecodeSummary(CPDEDecodeContext* context, uint16_t protocol)
{
    try {
        if (Run(context, protocol, true) != 0)
            return BV_FAIL;
        // The blocks made by the summary run are dropped, and only the runner's summary text goes
        // to the context. The cast relies on the engine passing its own context implementation.
        static_cast<CPDEDecodeContextImpl*>(context)->DiscardBlocks();
        context->SetSummaryText(m_runner->GetSummaryText().c_str());
        return BV_OK;
    } catch (const std::exception&) {
        return BV_FAIL;
    }
}

// ---- Module decoder --------------------------------------------------------------------

CPDEModuleProtocol::~CPDEModuleProtocol()
{
    if (m_module)
        m_module->Release();
}

BVRESULT CPDEModuleProtocol::GetDescription(const char16_t** out)
{
    // With no module bound, or when the module's call fails, this still returns BV_OK with a null
    // description.
    if (!out)
        return DOM_E_INVALIDARG;
    *out = nullptr;
    if (m_module)
        m_module->GetDescription(out);
    return BV_OK;
}

BVRESULT CPDEModuleProtocol::GetSourceName(const char16_t** out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    *out = nullptr;
    if (m_module)
        m_module->GetSourceName(out);
    return BV_OK;
}

// The new module gets its reference before the old one is released, so binding the same module
// again never drops its last reference.
void CPDEModuleProtocol::Bind(CPDEDecoderModule* module)
{
    if (module)
        module->AddRef();
    if (m_module)
        m_module->Release();
    m_module = module;
}
