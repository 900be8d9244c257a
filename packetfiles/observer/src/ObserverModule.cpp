/*
 * Module class whose constructor adds the format g_observerFormat; the exported entry point passes
 * version, kind and registrar to PFE_RegisterModule to register it.
 */
#include "NetworkInstrumentsPktFile.h"

namespace {

class CNetworkInstrumentsFileModule : public CPFEFileModuleImplT<> {
public:
    static constexpr const char* kClassName = "CNetworkInstrumentsFileModule";

    CNetworkInstrumentsFileModule() : CPFEFileModuleImplT(kClassName) { AddFormat(g_observerFormat); }
};

} // namespace

BVDOM_MODULE_EXPORT
{
    return PFE_RegisterModule<CNetworkInstrumentsFileModule>(version, kind, registrar);
}
