// The plug-in library of scheduled analysis; its root object is
// CScheduledAnalysisPlugin.
#include "cscheduledanalysisplugin.h"
