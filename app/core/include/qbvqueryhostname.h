// The host name of an IPv4 address by a reverse lookup. Blocks until the
// resolver answers: call it on a worker thread, never on the GUI thread.
#pragma once

#include "qbvcore.h"

#include <QString>

class QBV_CORE_API QbvQueryHostName {
public:
    QbvQueryHostName();
    ~QbvQueryHostName();

    // address in dotted decimal; "" when it is no address or has no name.
    QString queryHostName(const QString& address);
};
