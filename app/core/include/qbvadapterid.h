// Adapter ids as the capture engine gives them: "bvnpd://<interface>".
#pragma once

#include "qbvcore.h"

#include <QString>

namespace QbvAdapterId {

// The interface an adapter id stands for: "bvnpd://eth0" is "eth0".
QBV_CORE_API QString interfaceName(const QString& adapterId);

} // namespace QbvAdapterId
