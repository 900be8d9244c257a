// For the integration tests that start the real program with the driver
// plug-in: a copy of the runnable tree whose plug-in list adds the driver,
// and the wait for a line the program writes.
#pragma once

#include "process_output.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QString>

namespace integration {

// Everything of the runnable tree at runtime in folder tree, but the
// program, which is copied (mode) so that it finds this tree beside
// itself, and the plug-in folder: the shipped plug-ins in their order,
// then the driver. The copied program's path; empty when something could
// not be made.
inline QString treeWithDriver(const QString& runtimeFolder, const QString& driver, const QString& treeFolder,
                              QFile::Permissions mode)
{
    const QDir runtime(runtimeFolder);
    const QDir tree(treeFolder);
    if (!tree.mkpath(QStringLiteral("plugins")))
        return QString();
    for (const QString& name : runtime.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (name != QLatin1String("TORVA") && name != QLatin1String("plugins") &&
            !QFile::link(runtime.filePath(name), tree.filePath(name)))
            return QString();
    }
    const QString program = tree.filePath(QStringLiteral("TORVA"));
    if (!QFile::copy(runtime.filePath(QStringLiteral("TORVA")), program) || !QFile::setPermissions(program, mode))
        return QString();
    const QDir shipped(runtime.filePath(QStringLiteral("plugins")));
    QSettings list(shipped.filePath(QStringLiteral("pluginConfig.ini")), QSettings::IniFormat);
    QStringList names = list.value(QStringLiteral("dependency")).toStringList();
    if (!names.contains(QStringLiteral("ScheduledAnalysisPlugin")))
        return QString();
    names << QStringLiteral("ProgramDriver");
    for (const QString& name : qAsConst(names)) {
        const QString from = name == QLatin1String("ProgramDriver") ? driver : shipped.filePath(name + QStringLiteral(".qbv"));
        if (!QFile::link(from, tree.filePath(QStringLiteral("plugins/") + name + QStringLiteral(".qbv"))))
            return QString();
    }
    QSettings ownList(tree.filePath(QStringLiteral("plugins/pluginConfig.ini")), QSettings::IniFormat);
    ownList.setValue(QStringLiteral("dependency"), names);
    ownList.sync();
    return ownList.status() == QSettings::NoError ? program : QString();
}

// Waits until the program wrote the line (gathered in output), or ended;
// what it wrote is shown when it did not come.
inline bool waitForLine(QProcess* program, QByteArray* output, const QByteArray& line, int msecs)
{
    if (processoutput::waitFor(program, output, line, msecs))
        return true;
    qWarning().noquote() << QStringLiteral("no line \"%1\" from the program (%2); it wrote:\n")
                                .arg(QString::fromUtf8(line.trimmed()),
                                     program->state() == QProcess::NotRunning
                                         ? QStringLiteral("it ended")
                                         : QStringLiteral("still running after %1 s").arg(msecs / 1000))
                         << QString::fromUtf8(*output);
    return false;
}

// Kills whichever of the programs still runs, and lets go of them all.
inline void endPrograms(QList<QProcess*>* programs)
{
    for (QProcess* program : qAsConst(*programs)) {
        if (program->state() != QProcess::NotRunning) {
            program->kill();
            program->waitForFinished();
        }
        delete program;
    }
    programs->clear();
}

} // namespace integration
