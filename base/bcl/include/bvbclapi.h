// Export marking of the base class library BVBCL.
#pragma once

#include "bvdefs.h"

#ifndef BVBCL_API
#ifdef BVBCL_BUILD
#define BVBCL_API BV_EXPORT
#else
#define BVBCL_API
#endif
#endif
