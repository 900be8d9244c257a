// Words for the operator about capture that cannot run, the same wherever
// they are told (the start of an analysis, the adapter list).
#pragma once

#include "qbvcore.h"

#include <QString>

namespace QbvCaptureFailure {

// What capturing needs; said when the lack of it was the reason.
QBV_CORE_API QString rightsNeeded();

// A failure for want of memory: memory named as the cause, the system's
// words (which say what the memory was for) beside.
QBV_CORE_API QString lackOfMemory(const QString& systemWords);

} // namespace QbvCaptureFailure
