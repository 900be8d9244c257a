// What the analysis models read: the statistics, the reference values and
// the core plug-in's capture settings. Models made by class name find them
// through the plug-in manager; tests hand them over.
#pragma once

#include <QtGlobal>

class CStatisticsGroups;
class NetworkConfigInterface;
class ReferenceValueInterface;
class StatisticsGroupsInterface;

struct AnalysisSources {
    StatisticsGroupsInterface* statistics = nullptr;
    ReferenceValueInterface* references = nullptr;
    NetworkConfigInterface* network = nullptr;

    // From the real-time and core plug-ins; a missing one leaves its part
    // null.
    static AnalysisSources fromPlugins();
    // The statistics behind the interface, or null.
    CStatisticsGroups* groups() const;
};
