// The page on which a report is built, shown, saved and printed. A report
// is the template page of the installation as its script builds it: the
// script sees "ReportCreater", creates the offered models by class name,
// reads them and asks for their pie charts. The page takes snapshots of the
// models on the window's thread and has the script run over them on a
// thread of the pool (creportbuilder.h); meanwhile it says that the report
// is being built, and it shows the page once built, with scripts off.
// Saving writes the built page as static HTML with its chart folder and the
// logo folder beside it.
#pragma once

#include "creportbuilder.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

class CReportPageFeed;
template <typename T>
class QFutureWatcher;
class QLabel;
class QMessageBox;
class QPrinter;
class QSpinBox;
class QToolButton;
class QWebView;

class CViewReportWidget : public QWidget {
    Q_OBJECT
public:
    explicit CViewReportWidget(QWidget* parent = nullptr);
    ~CViewReportWidget() override;

    // 0 manual (saved by the Save button), 1 scheduled (saved once built).
    void setReportKind(int kind);
    int reportKind() const { return m_reportKind; }
    // Shows at once that the report is being built, takes the models'
    // values now and builds the report from them meanwhile.
    void createReport(const QStringList& modelNames);
    // Shows a stored report with scripts off. While a build is pending the
    // file is shown once the build has ended, so the build is not lost.
    void showReportFile(const QString& path);
    // Drops the charts of a report that was built but never saved; also
    // when a new build, a stored report or the program's end replaces it.
    void removeUnsavedCharts();
    // False when already saved or when the report could not be written;
    // then nothing of it is left in the save folder and the Save button
    // tells where and why. It goes to the save folder of the report
    // settings as they are when it is saved.
    bool saveReport();
    // The Save button's save: lists the report, or tells why it could not
    // be saved; tellSaved also tells where it went.
    bool saveByOperator(bool tellSaved);
    // A report built on the operator's request, or being built, that no
    // save has kept; or a planned run's report whose own save failed.
    bool holdsUnsavedReport() const;
    // Drops that report with its charts; the page then shows nothing.
    void dropUnsavedReport();
    // A step that asks nobody (a plan starts) would drop that report: it
    // goes to the report folder, else to the working folder, and a notice
    // tells where. False when it could go nowhere: it stays held, the next
    // build tries once more before it takes its place, and the notices say
    // so.
    bool saveUnasked();
    // Before the next report is built: that one more try, or a notice that
    // the new report takes its place.
    void saveHeldAgain();
    // Prints the page on show; the print preview paints through it. A PDF
    // file is written whole or not at all.
    void printPreview(QPrinter* printer);

    QString reportPath() const { return m_reportPath; }
    QString saveDir() const { return m_saveDir; }
    bool isSaved() const { return m_saved; }
    bool isPending() const { return m_pending; }
    QWebView* webView() const { return m_webView; }

signals:
    void addReport(QString reportName, int projectType);
    // The web engine's memory caches were cleared, once a report was left
    // or built unseen.
    void engineMemoryReleased();
    // A build has ended, whatever became of it.
    void buildEnded();

    // What the template's script may call, here on the window's thread:
    // the build takes its snapshots through findModel and deleteModel, and
    // its script gets the same calls over those snapshots.
public slots:
    QStringList modelList();
    QObject* findModel(QString modelName);
    bool createChart(QObject* model, QString fileName);
    QString chartDir(QString fileName);
    void deleteModel(QObject* model);
    void loadStarted();
    void loadFinished(bool status);

protected:
    void hideEvent(QHideEvent* event) override;

private slots:
    void on_toolButtonSave_clicked();
    void on_toolButtonPrint_clicked();
    void on_spinBox_valueChanged(int value);

private:
    void setupUi();
    void setScriptsEnabled(bool on);
    QString newReportPath() const;
    bool saveInto(const QString& folder);
    // The report folder, else the working folder; a notice tells where.
    // False when neither took it; *refused then names the report folder's
    // file and why.
    bool saveWhereItCan(QString* refused);
    // Lists the report just saved, which now counts as saved; a planned
    // run's is handed over for delivery.
    void listSaved();
    void closeHeldNotices();
    QString chartFolder() const;
    QString chartFolderName() const;
    void handOverScheduledReport();
    bool saveFailed(const QString& reason);
    // The steps of build number `build`: the charts of the snapshots, one
    // at each turn of the event loop from the first at `from`, then the
    // page on a thread of the pool, then showing it.
    void paintCharts(int build, int from);
    void startBuild(int build);
    void buildDone(int build, const QString& charts, const ReportBuildResult& result);
    // Prints into a draft and writes the PDF to target whole; why it
    // could not, or empty.
    QString printWhole(QPrinter* printer, const QString& target);
    // Ends a build that cannot go on: the page says so, and so does a
    // notice, with what could not be written and why.
    void buildFailed(const QString& path, const QString& reason);
    void endBuild();
    void releaseEngineMemoryLater();

    QWebView* m_webView = nullptr;
    CReportPageFeed* m_pageFeed = nullptr;
    QToolButton* m_saveButton = nullptr;
    QToolButton* m_printButton = nullptr;
    QSpinBox* m_zoom = nullptr;

    QStringList m_modelNames;
    QString m_reportPath;
    // {config}"report/" of the current build; empty without a settings folder.
    QString m_workFolder;
    QString m_saveDir;
    QString m_saveError;
    QString m_printError;
    // The stored file of the report on show once it is saved.
    QString m_shownFile;
    // The page shows why the last build failed, not a report.
    bool m_buildFailed = false;
    int m_reportKind = 0;
    bool m_saved = false;
    bool m_pending = false;
    // Counts the builds: what an earlier one brings back is no longer shown.
    int m_build = 0;
    QList<ReportModelSnapshot> m_snapshots;
    // The chart folders of builds still under way on the pool, this one's
    // or ones that a newer build or a drop left behind; no new report
    // takes their names.
    QStringList m_chartsUnderWay;
    // The builds whose outcome has not come back yet.
    QList<QFutureWatcher<ReportBuildResult>*> m_builds;
    QUrl m_templateUrl;
    QString m_deferredShowPath;
    // A start that asked nobody could save the report never saved nowhere.
    bool m_heldUnasked = false;
    // The notices that the report held could not be saved: they close once
    // it is saved or gone.
    QList<QPointer<QMessageBox>> m_heldNotices;
    // Only what findModel made may be deleted through deleteModel.
    QList<QPointer<QObject>> m_createdModels;
};
