/*
 * Exposes a module whose single format is g_nettlFormat, registered through the exported module
 * entry point.
 */
#include "HpUxPktFile.h"

namespace {

class CHpUxFileModule : public CPFEFileModuleImplT<> {
public:
    static constexpr const char* kClassName = "CHpUxFileModule";

    CHpUxFileModule() : CPFEFileModuleImplT(kClassName) { AddFormat(g_nettlFormat); }
};

} // namespace

BVDOM_MODULE_EXPORT
{
    return PFE_RegisterModule<CHpUxFileModule>(version, kind, registrar);
}
