#include "EtherPeekFile.h"

namespace {

class CEtherPeekFileModule : public CPFEFileModuleImplT<> {
public:
    static constexpr const char* kClassName = "CEtherPeekFileModule";

    CEtherPeekFileModule() : CPFEFileModuleImplT(kClassName)
    {
        AddFormat(g_etherPeek7Format);
        AddFormat(g_etherPeek9Format);
    }
};

} // namespace

BVDOM_MODULE_EXPORT
{
    return PFE_RegisterModule<CEtherPeekFileModule>(version, kind, registrar);
}
