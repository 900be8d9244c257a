// Adapter ids as the capture engine gives them: "bvnpd://<interface>".
#pragma once

#include "qbvcore.h"

#include <QString>
#include <QStringList>

namespace QbvAdapterId {

// The interface an adapter id stands for: "bvnpd://eth0" is "eth0".
QBV_CORE_API QString interfaceName(const QString& adapterId);

// Where an adapter that is not there goes among the adapters a list shows
// (their ids in its order): before the first whose interface name sorts
// after its own, numbers in the names by their value ("b9" before "b10").
QBV_CORE_API int placeAmong(const QString& adapterId, const QStringList& listedIds);

} // namespace QbvAdapterId
