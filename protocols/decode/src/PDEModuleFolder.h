// The folder of the BVPDE library file (with its trailing '/'), where the
// engine finds "decoders/": recorded when the library loads.
#pragma once

#include <string>

namespace pde {

std::u16string ModuleFolder();
// Tests point the engine at a folder of their own.
void SetModuleFolder(const std::u16string& folder);

} // namespace pde
