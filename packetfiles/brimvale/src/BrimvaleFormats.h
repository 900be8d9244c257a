// Formats of pfm_brimvale, one descriptor per file class. The module lists
// them in this order, which is also the probing order:
//   "bvra", "merla5/pkt", "merla5/raw", "merla5/rawv2", "merla5/bvcproj".
#pragma once

#include "pfeinterfaces.h"

extern const BVPFE_FORMAT_DESCRIPTOR g_bvraFormat;
extern const BVPFE_FORMAT_DESCRIPTOR g_merla5PktFormat;
extern const BVPFE_FORMAT_DESCRIPTOR g_merla5RawFormat;
extern const BVPFE_FORMAT_DESCRIPTOR g_merla5RawV2Format;
extern const BVPFE_FORMAT_DESCRIPTOR g_merla5ProjectFormat;
