// The plug-in library of the core service; its root object is CCoreService.
#include "ccoreservice.h"
