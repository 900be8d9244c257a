#include "BrimvaleFormats.h"
#include "pfeframework.h"

namespace {

class CBrimvaleFileModule : public CPFEFileModuleImplT<> {
public:
    static constexpr const char* kClassName = "CBrimvaleFileModule";

    // Probing order: "bvra" and "merla5/pkt" come before the raw formats,
    // "merla5/bvcproj" after them.
    CBrimvaleFileModule() : CPFEFileModuleImplT(kClassName)
    {
        AddFormat(g_bvraFormat);
        AddFormat(g_merla5PktFormat);
        AddFormat(g_merla5RawFormat);
        AddFormat(g_merla5RawV2Format);
        AddFormat(g_merla5ProjectFormat);
    }
};

} // namespace

BVDOM_MODULE_EXPORT
{
    return PFE_RegisterModule<CBrimvaleFileModule>(version, kind, registrar);
}
