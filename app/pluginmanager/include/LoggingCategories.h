// The logging categories of the program, its libraries and its plug-ins,
// one each, named "torva.<name>". Debug lines are off unless the rules turn
// them on, e.g. QT_LOGGING_RULES="torva.realtime.debug=true" for one
// plug-in or "torva.*.debug=true" for all; info, warnings and errors show.
#pragma once

#include <QLoggingCategory>

// Defines `function()`, the category `name`. Inline, so that every file of
// a library or plug-in that logs under it shares one category object.
#define TORVA_LOGGING_CATEGORY(function, name)                                   \
    inline const QLoggingCategory& function()                                    \
    {                                                                            \
        static const QLoggingCategory category(name, QtInfoMsg);                 \
        return category;                                                         \
    }

TORVA_LOGGING_CATEGORY(programLog, "torva.program")
TORVA_LOGGING_CATEGORY(pluginManagerLog, "torva.pluginmanager")
TORVA_LOGGING_CATEGORY(widgetsLog, "torva.widgets")
TORVA_LOGGING_CATEGORY(corePluginLog, "torva.coreplugin")
TORVA_LOGGING_CATEGORY(interfaceLog, "torva.interface")
TORVA_LOGGING_CATEGORY(modelsLog, "torva.models")
TORVA_LOGGING_CATEGORY(realtimeLog, "torva.realtime")
TORVA_LOGGING_CATEGORY(diagnosisLog, "torva.diagnosis")
TORVA_LOGGING_CATEGORY(packetSaveLog, "torva.packetsave")
TORVA_LOGGING_CATEGORY(reportsLog, "torva.reports")
TORVA_LOGGING_CATEGORY(scheduleLog, "torva.schedule")
TORVA_LOGGING_CATEGORY(settingsLog, "torva.settings")
TORVA_LOGGING_CATEGORY(styleEditorLog, "torva.styleeditor")
