// A format module for the engine's tests: two formats of one group that
// open nothing, and one format of neither capability.
#include "pfeframework.h"

namespace {

const BVPFE_FORMAT_DESCRIPTOR kPeek7 = {u"etherpeek7/pkt", u"EtherPeek Packet File (V7/V9)",
                                        u"EtherPeek Packet File (V7)", u"pkt", 129, 54, nullptr, nullptr};
const BVPFE_FORMAT_DESCRIPTOR kPeek9 = {u"etherpeek9/pkt", u"EtherPeek Packet File (V7/V9)",
                                        u"EtherPeek Packet File (V9)", u"pkt", 387, 54, nullptr, nullptr};
const BVPFE_FORMAT_DESCRIPTOR kOdd = {u"test/odd", u"Odd", u"Odd Format", u"pkt;pkt;;cap", 0, 0, nullptr, nullptr};

class CTestPeekFileModule : public CPFEFileModuleImplT<> {
public:
    static constexpr const char* kClassName = "CTestPeekFileModule";

    CTestPeekFileModule() : CPFEFileModuleImplT(kClassName)
    {
        AddFormat(kPeek7);
        AddFormat(kPeek9);
        AddFormat(kOdd);
    }
};

} // namespace

BVDOM_MODULE_EXPORT
{
    return PFE_RegisterModule<CTestPeekFileModule>(version, kind, registrar);
}
