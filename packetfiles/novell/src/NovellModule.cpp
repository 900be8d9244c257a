/*
 * Module class whose constructor adds the format g_lanalyzerFormat; the exported entry point
 * registers it with the registrar it receives.
 */
#include "Novell.h"

namespace {

class CNovellFileModule : public CPFEFileModuleImplT<> {
public:
    static constexpr const char* kClassName = "CNovellFileModule";

    CNovellFileModule() : CPFEFileModuleImplT(kClassName) { AddFormat(g_lanalyzerFormat); }
};

} // namespace

BVDOM_MODULE_EXPORT
{
    return PFE_RegisterModule<CNovellFileModule>(version, kind, registrar);
}
