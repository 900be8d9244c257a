/*
 * Exports a module whose constructor adds g_libpcapFormat; the exported entry passes the caller's
 * version, kind and registrar to PFE_RegisterModule.
 */
#include "LibpcapFile.h"

namespace {

class CLibpcapFileModule : public CPFEFileModuleImplT<> {
public:
    static constexpr const char* kClassName = "CLibpcapFileModule";

    CLibpcapFileModule() : CPFEFileModuleImplT(kClassName) { AddFormat(g_libpcapFormat); }
};

} // namespace

BVDOM_MODULE_EXPORT
{
    return PFE_RegisterModule<CLibpcapFileModule>(version, kind, registrar);
}
