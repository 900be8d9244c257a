// The plug-in library of the fault diagnosis; its root object is
// CFaultWatchPlugin.
#include "cfaultwatchplugin.h"
