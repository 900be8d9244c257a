// Engine-internal entry for tests and the fuzz target: a script text
// compiled and registered as LoadScripts registers a file.
#pragma once

#include "bvpde.h"

#include <string>

bool PDE_AddScript(CPDEDecodeEngine* engine, const std::u16string& source, const std::string& text);
