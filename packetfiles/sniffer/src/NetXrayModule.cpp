/*
 * Module class whose constructor adds the format g_netXrayFormat; the exported entry point
 * registers it with the registrar.
 */
#include "NetXrayFile.h"

namespace {

class CNetxrayFileModule : public CPFEFileModuleImplT<> {
public:
    static constexpr const char* kClassName = "CNetxrayFileModule";

    CNetxrayFileModule() : CPFEFileModuleImplT(kClassName) { AddFormat(g_netXrayFormat); }
};

} // namespace

BVDOM_MODULE_EXPORT
{
    return PFE_RegisterModule<CNetxrayFileModule>(version, kind, registrar);
}
