// The two kinds of decoder in the engine's protocol array: a script compiled
// from the decode language, and a class of a decoder module.
#pragma once

#include "PDELogic.h"
#include "PDEScript.h"
#include "bvpde.h"

#include <memory>
#include <string>
#include <string_view>

// What both kinds of decoder share: the protocol number, the enabled flag
// and the answer to interface queries.
class CPDEDecoderBase : public CBVObjectImplT<CPDEDecodeProtocol> {
public:
    explicit CPDEDecoderBase(uint16_t number) : m_number(number) {}
    BVRESULT QueryInterface(const GUID& iid, void** out) override;
    BVRESULT GetProtocolId(uint16_t* out) override;
    BVRESULT GetEnabled(int* out) override;
    BVRESULT SetEnabled(int enabled) override;
    BVRESULT Reserved1() override { return BV_OK; }
    BVRESULT Reserved2() override { return BV_OK; }

protected:
    uint16_t m_number;
    int m_enabled = 1;
};

class CPDEScriptProtocol final : public CPDEDecoderBase {
public:
    CPDEScriptProtocol() : CPDEDecoderBase(0xFFFF) {}
    int IsScript() override { return 1; }
    BVRESULT GetDescription(const char16_t** out) override;
    BVRESULT GetSourceName(const char16_t** out) override;

    // 0 compiled and built; 1 refused (its error record named after the source).
    int Compile(const std::u16string& sourceName, std::string_view text);
    BVRESULT DecodeLayer(CPDEDecodeContext* context, uint16_t protocol);
    BVRESULT DecodeSummary(CPDEDecodeContext* context, uint16_t protocol);
    void SetLanguageBits(uint16_t bits) { m_script.m_languageBits = bits; }
    uint16_t Number() const { return m_number; }

    CBVCompiledScript& Script() { return m_script; }
    CBVFieldTextTable& MainTable() { return m_mainTable; }

private:
    int Run(CPDEDecodeContext* context, uint16_t protocol, bool summary);

    CBVFieldTextTable m_mainTable;
    CBVFieldTextTable m_summaryTable;
    CBVCompiledScript m_script;
    std::unique_ptr<CBVMixLogic> m_decodeRoot;
    std::unique_ptr<CBVMixLogic> m_summaryRoot;
    std::unique_ptr<CBVScriptRunner> m_runner;
    std::u16string m_description;
    std::u16string m_sourceName;
};

class CPDEModuleProtocol final : public CPDEDecoderBase {
public:
    explicit CPDEModuleProtocol(uint16_t number) : CPDEDecoderBase(number) {}
    ~CPDEModuleProtocol() override;
    int IsScript() override { return 0; }
    BVRESULT GetDescription(const char16_t** out) override;
    BVRESULT GetSourceName(const char16_t** out) override;

    void Bind(CPDEDecoderModule* module);
    CPDEDecoderModule* Module() const { return m_module; }

private:
    CPDEDecoderModule* m_module = nullptr;
};

