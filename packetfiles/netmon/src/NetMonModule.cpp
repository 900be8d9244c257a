/*
 * Exports a module whose constructor adds g_netMonFormat; the exported entry passes the caller's
 * version, kind and registrar to PFE_RegisterModule.
 */
#include "NetMonFile.h"

namespace {

class CNetMonFileModule : public CPFEFileModuleImplT<> {
public:
    static constexpr const char* kClassName = "CNetMonFileModule";

    CNetMonFileModule() : CPFEFileModuleImplT(kClassName) { AddFormat(g_netMonFormat); }
};

} // namespace

BVDOM_MODULE_EXPORT
{
    return PFE_RegisterModule<CNetMonFileModule>(version, kind, registrar);
}
