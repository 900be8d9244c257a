/*
 * Defines and registers this library's module, which offers two formats.
 */
#include "EtherPeekFile.h"

// Probing tries the descriptors in this order.
PFE_FORMAT_MODULE(CEtherPeekFileModule, &g_etherPeek7Format, &g_etherPeek9Format);
