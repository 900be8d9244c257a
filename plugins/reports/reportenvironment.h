// What every report page needs of its surroundings: plug-ins found by
// interface (a missing one yields null and is logged), the per-user
// settings folder, and the test that a name from outside is a plain file
// name.
#pragma once

#include "LoggingCategories.h"
#include "qbvpluginmanager.h"

#include <QDebug>
#include <QString>

// The first plug-in that answers for T, or null (logged with the caller's
// name).
template <class T>
T* reportFindPlugin(const char* caller)
{
    T* found = qbvFindPluginInterface<T>();
    if (!found)
        qCWarning(reportsLog) << caller << "no plug-in answers" << qobject_interface_iid<T*>();
    return found;
}

// The per-user settings folder ending in "/", followed by fileName; empty
// when the core plug-in is missing, so that nothing is written elsewhere.
QString reportSettingsPath(const char* fileName = nullptr);

// {config}"report/": the working copy of the template and the charts of
// the report being built. Empty without the core plug-in.
QString reportWorkFolder();

// A name that stays inside the folder it is joined to: not empty, no
// separator, not "." or "..".
bool isPlainFileName(const QString& name);

// The part of a report file name up to its first dot.
QString reportBaseName(const QString& path);
