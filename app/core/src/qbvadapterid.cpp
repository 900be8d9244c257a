#include "qbvadapterid.h"

QString QbvAdapterId::interfaceName(const QString& adapterId)
{
    const int at = adapterId.indexOf(QLatin1String("://"));
    return at < 0 ? adapterId : adapterId.mid(at + 3);
}
