// Guarded look-up of another plug-in's interface: a plug-in that is not
// loaded yields null, and the caller's log says so and goes on.
#pragma once

#include "qbvpluginmanager.h"

#include <QDebug>

namespace pluginlookup {

template <class T>
T* find(const char* caller, int line)
{
    T* found = qbvFindPluginInterface<T>();
    if (!found)
        qDebug() << caller << line << "no plug-in answers" << qobject_interface_iid<T*>() << "- going on without it";
    return found;
}

} // namespace pluginlookup
