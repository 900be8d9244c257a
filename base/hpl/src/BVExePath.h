// Full path of the running executable; empty when it cannot be had.
#pragma once

#include <string>

std::string BVHPL_ExecutablePath();
