/*
 * Gives the report pages their surroundings: the settings folder asked of the core plug-in, the
 * report subfolder under it, the plain-name test, and a file's base name.
 */
#include "reportenvironment.h"

#include "CoreInterfaces.h"

#include <QFileInfo>

QString reportSettingsPath(const char* fileName)
{
    CoreGuiInterface* core = reportFindPlugin<CoreGuiInterface>(Q_FUNC_INFO);
    if (!core)
        return QString();
    return core->settingsPath(fileName);
}

QString reportWorkFolder()
{
    const QString folder = reportSettingsPath();
    // An empty settings path stays empty rather than becoming the relative path "report/".
    return folder.isEmpty() ? QString() : folder + QStringLiteral("report/");
}

bool isPlainFileName(const QString& name)
{
    // For example "", ".", "..", "a/b" and "a\b" fail, while "chart1.png" passes.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

QString reportBaseName(const QString& path)
{
    return QFileInfo(path).baseName();
}
