// The plug-in library of the settings; its root object is CSettingsPlugin.
#include "csettingsplugin.h"
