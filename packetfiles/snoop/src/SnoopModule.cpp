/*
 * Registers one file module, which offers the snoop format g_snoopFormat, and exports the entry
 * point that hands the module to the registrar.
 */
#include "SnoopFile.h"

namespace {

class CSnoopFileModule : public CPFEFileModuleImplT<> {
public:
    static constexpr const char* kClassName = "CSnoopFileModule";

    CSnoopFileModule() : CPFEFileModuleImplT(kClassName) { AddFormat(g_snoopFormat); }
};

} // namespace

BVDOM_MODULE_EXPORT
{
    return PFE_RegisterModule<CSnoopFileModule>(version, kind, registrar);
}
