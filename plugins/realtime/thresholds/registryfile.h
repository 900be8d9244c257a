// A registry's file in a folder of the settings archive: read(file, apply)
// checks the entries of the file and, when applying, hands them to the
// registry's items. The check changes nothing; the import applies a file
// only when the check found nothing wrong.
#pragma once

#include "SettingInterfaces.h"
#include "qbvsettingsfile.h"

#include <QFileInfo>

template <class Read>
SettingsCheck checkRegistryFile(const QString& path, Read read)
{
    SettingsCheck check;
    QbvSettingsFile file(path, "UTF-8");
    if (!file.exists())
        return check;
    check.files << QFileInfo(path).fileName();
    read(file, false);
    check.refusals = file.refusals();
    return check;
}

// True for a missing file, which changes nothing.
template <class Read>
bool importRegistryFile(const QString& path, Read read)
{
    QbvSettingsFile file(path, "UTF-8");
    if (!file.exists())
        return true;
    read(file, false);
    if (!file.problems().isEmpty())
        return false;
    read(file, true);
    return true;
}
