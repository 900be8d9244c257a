// Field extraction: which block and field path to read from a decode
// result, and the value texts read.
#pragma once

#include "bvpde.h"

class CPDEDecodeContextImpl;

// Fills `values` from the blocks of a decoded context: 0 found, 1 not.
BVRESULT ExtractFieldValues(CPDEDecodeContextImpl& context, CPDEFieldContext* fields, CPDEFieldValue** values);
