/*
 * Fills the sources from whichever plug-ins the manager finds, each lookup on its own, and
 * recovers the concrete statistics class behind its interface.
 */
#include "analysissources.h"

#include "CoreInterfaces.h"
#include "PacketInterfaces.h"
#include "RealTimeInterfaces.h"
#include "cstatisticsgroups.h"
#include "qbvpluginmanager.h"

AnalysisSources AnalysisSources::fromPlugins()
{
    AnalysisSources sources;
    if (auto* plugin = qbvFindPluginInterface<RealTimeAnalysisInterface>()) {
        sources.statistics = plugin->statisticsGroupsInterface();
        sources.references = plugin->referenceValueInterface();
    }
    if (auto* core = qbvFindPluginInterface<CoreAnalyseInterface>())
        sources.network = core->networkConfigInterface();
    return sources;
}

CStatisticsGroups* AnalysisSources::groups() const
{
    // The cast gives null both when statistics is null and when it points to another
    // implementation.
    return dynamic_cast<CStatisticsGroups*>(statistics);
}
