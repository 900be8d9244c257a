#include "BrimvaleFormats.h"
#include "pfeframework.h"

// Probing order: "bvra" and "merla5/pkt" come before the raw formats,
// "merla5/bvcproj" after them.
PFE_FORMAT_MODULE(CBrimvaleFileModule, &g_bvraFormat, &g_merla5PktFormat, &g_merla5RawFormat, &g_merla5RawV2Format,
                  &g_merla5ProjectFormat);
