// For tests that capture on links of their own: the capture engine's id of
// an adapter found by its interface name.
#pragma once

#include "bvpce.h"

#include <QString>

#include <vector>

// Empty when the engine lists no adapter of that name.
inline QString captureAdapterId(CPCECaptureEngine* engine, const char* interface)
{
    std::vector<ADAPTER_INFO*> adapters;
    engine->EnumAdapters(adapters);
    QString found;
    for (ADAPTER_INFO* info : adapters) {
        if (QString::fromUtf16(info->name) == QLatin1String(interface))
            found = QString::fromUtf16(info->id);
        delete info;
    }
    return found;
}
