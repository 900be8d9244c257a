// The build of a report away from the window's thread. The window's thread
// takes a snapshot of each offered model (its values, and its pie chart as
// an image), which is cheap; a thread of the pool then installs the
// template, runs the template's script in a script engine of its own over
// those snapshots, writes the charts and hands back the page as the script
// wrote it, for the viewer to show with scripts off. The script sees the
// same "ReportCreater" as it would in the page.
#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class QObject;

// A model as the template reads it, taken on the window's thread.
struct ReportModelSnapshot {
    QString name;
    // False when the class factory knows no such model.
    bool made = false;
    QVariant title;
    // What dataArray() gave: the headers, then the cells row by row.
    QVariant cells;
    QVariant columnCount;
    QVariant chartCaptionColumn;
    QVariant chartDataColumn;
    // The model's pie chart; null when it has none.
    QImage chart;
};

// Reads the model made by name as the template's script reads it, after
// one refresh.
ReportModelSnapshot takeReportSnapshot(const QString& name, QObject* model);

struct ReportBuildInput {
    // The installation's template folder and the working copy of it.
    QString templateSource;
    QString workFolder;
    // The report's own charts go to workFolder + chartFolderName.
    QString chartFolderName;
    // The values the template reads of "ReportCreater" (settings, times).
    QVariantMap values;
    QList<ReportModelSnapshot> models;
};

struct ReportBuildResult {
    // The page as the template's script wrote it; empty when the build failed.
    QString page;
    // What could not be read or written, and why.
    QString failedPath;
    QString reason;
};

// Runs on any thread. A chart that cannot be written fails the build and
// leaves none of the report's charts.
ReportBuildResult buildReportPage(const ReportBuildInput& input);

// Makes the working copy of the template like the installation's; on
// failure *failed names what could not be written and *reason says why.
bool installReportTemplate(const QString& source, const QString& target, QString* failed, QString* reason);

// Writes the chart as a PNG file named fileName into folder, made if
// missing; empty when written, else why not (*failed names the file or
// folder).
QString writeReportChart(const QString& folder, const QString& fileName, const QImage& chart, QString* failed);

// The chart's path as the page names it, relative to the working folder;
// empty for a name that is no plain file name.
QString reportChartLink(const QString& chartFolderName, const QString& fileName);
