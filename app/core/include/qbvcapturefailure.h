// Words for the operator about capture that cannot run, the same wherever
// they are told (the start of an analysis, the adapter list).
#pragma once

#include "qbvcore.h"

#include <QString>

namespace QbvCaptureFailure {

// What capturing needs; said when the lack of it was the reason.
QBV_CORE_API QString rightsNeeded();

} // namespace QbvCaptureFailure
