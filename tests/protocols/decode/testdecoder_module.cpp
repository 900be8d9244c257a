// A decoder module for the engine's tests: decodes IPv4 (14) and DNS (803)
// into one block with one field, and gives a fixed summary.
#include "bvdom.h"
#include "bvpde.h"

#include <new>

namespace {

// Static, null-terminated table with one entry, the decoder-module interface, which
// _DomInternalQueryInterface searches.
const _DOM_IFMAP* InterfaceMap()
{
    static const BVDOM_IFMAP_ENTRY entries[] = {{&IID_CPDEDecoderModule, 0, u"CPDEDecoderModule"},
                                                {nullptr, 0, nullptr}};
    static const _DOM_IFMAP map = {nullptr, 0, entries};
    return &map;
}

class CTestDecoderModule : public CBVObjectImplT<CPDEDecoderModule> {
public:
    BVRESULT QueryInterface(const GUID& iid, void** out) override
    {
        return _DomInternalQueryInterface(InterfaceMap(), iid, static_cast<CPDEDecoderModule*>(this), out);
    }
    BVRESULT GetDescription(const char16_t** out) override
    {
        *out = u"Test decoder module";
        return BV_OK;
    }
    BVRESULT GetSourceName(const char16_t** out) override
    {
        *out = m_path.c_str();
        return BV_OK;
    }
    // A null path is stored as empty, so GetSourceName never hands out a null pointer. Its pointer
    // stays valid until the next SetModulePath.
    BVRESULT SetModulePath(const char16_t* path) override
    {
        m_path = path ? path : u"";
        return BV_OK;
    }
    BVRESULT GetProtocolIds(uint16_t* count, const uint16_t** ids) override
    {
        // The array is static because the caller keeps the pointer after the call returns.
        static const uint16_t kIds[] = {14, 803};
        *count = 2;
        *ids = kIds;
        return BV_OK;
    }
    BVRESULT DecodeLayer(CPDEDecodeContext* context) override
    {
        // One node with one field, then 20 bytes of data are consumed before the node is closed.
        context->BeginNode(u"MODULE", u"Module block", u"Module", 2);
        context->AddValueField(u"marker", u"Marker", u"Mark:", u"from the module", 0);
        context->MoveData(20);
        context->EndNode(-1);
        return BV_OK;
    }
    BVRESULT DecodeSummary(CPDEDecodeContext* context) override
    {
        context->SetSummaryText(u"module summary");
        return BV_OK;
    }

private:
    std::u16string m_path;
};

// Allocation uses nothrow, so a failed allocation is reported as DOM_E_CREATEFAILED rather than
// thrown.
BVRESULT Create(CBVObject** out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    *out = new (std::nothrow) CTestDecoderModule;
    return *out ? BV_OK : DOM_E_CREATEFAILED;
}

} // namespace

// Returns 1 without registering when the version differs, the kind is not a packet file, or no
// registrar is given. Otherwise it registers the class and returns 0.
BVDOM_MODULE_EXPORT
{
    if (version != BVDOM_MODULE_VERSION || kind != BVDOM_KIND_PACKETFILE || !registrar)
        return 1;
    registrar->RegisterClass(u"CTestDecoderModule", &Create, InterfaceMap(), nullptr, nullptr);
    return 0;
}
