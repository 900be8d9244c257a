// The report list page: the table of saved reports and the buttons that
// view, open the folder of, rename, delete and export the chosen ones.
#pragma once

#include "creportmanagermodel.h"

#include <QItemSelection>
#include <QUrl>
#include <QWidget>

class QbvTableView;

class CReportManageWidget : public QWidget {
    Q_OBJECT
public:
    explicit CReportManageWidget(QWidget* parent = nullptr);
    ~CReportManageWidget() override;

    CReportManagerModel* model() { return &m_model; }
    QbvTableView* tableView() const { return m_tableView; }
    // The folder that holds the report of the row.
    QUrl reportFolderUrl(int row) const;
    // Exports the marked reports into folder and tells the operator how it
    // went; the next export starts choosing there.
    void exportTo(const QString& folder);

public slots:
    void on_toolButtonView_clicked();
    void on_toolButtonOpen_clicked();
    void on_toolButtonModify_clicked();
    void on_toolButtonDelete_clicked();
    void on_toolButtonExport_clicked();
    void addReport(QString reportName, int projectType);
    void slotSelectionChanged(QItemSelection selected, QItemSelection deselected);
    void selectedItem(int index, bool status);

private:
    void setupUi();
    bool anyReportChecked();
    bool oneReportChecked();
    QModelIndexList selectedRows() const;
    // Opens the folder with the desktop's default program; the operator is
    // told, with the folder named, when none opens it.
    void openFolder(const QUrl& folder);
    void tellFolderNotOpened(const QUrl& folder, const QString& reason);

    CReportManagerModel m_model;
    QbvTableView* m_tableView = nullptr;
    // The folder of the last export in this session.
    QString m_exportFolder;
};
