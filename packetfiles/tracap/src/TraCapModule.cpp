/*
 * Registers one file module, which offers the traffic capture format g_visualFormat, and exports
 * the entry point that hands the module to the registrar.
 */
#include "VisNetTraCap.h"

namespace {

class CNetTraCapFileModule : public CPFEFileModuleImplT<> {
public:
    static constexpr const char* kClassName = "CNetTraCapFileModule";

    CNetTraCapFileModule() : CPFEFileModuleImplT(kClassName) { AddFormat(g_visualFormat); }
};

} // namespace

BVDOM_MODULE_EXPORT
{
    return PFE_RegisterModule<CNetTraCapFileModule>(version, kind, registrar);
}
