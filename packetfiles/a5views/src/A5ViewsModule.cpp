/*
 * Registers a file module that offers the 5Views packet format through the framework's module
 * export entry point.
 */
#include "A5ViewsPktFile.h"

namespace {

class CA5ViewsFileModule : public CPFEFileModuleImplT<> {
public:
    static constexpr const char* kClassName = "CA5ViewsFileModule";

    CA5ViewsFileModule() : CPFEFileModuleImplT(kClassName) { AddFormat(g_a5viewsFormat); }
};

} // namespace

BVDOM_MODULE_EXPORT
{
    return PFE_RegisterModule<CA5ViewsFileModule>(version, kind, registrar);
}
