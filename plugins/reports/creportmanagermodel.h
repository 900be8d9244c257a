// The saved reports that still exist on disk, kept in "reportList.ini":
// one row per report with a check box, its file name, save time, source
// and remark; rename, delete and export act on the files themselves.
#pragma once

#include "qbvabstracttablemodel.h"

#include <QDateTime>
#include <QList>
#include <QModelIndexList>
#include <QSet>
#include <QString>
#include <QStringList>

class QSettings;

struct REPORT_LIST_ITEM {
    QString name;         // base name, up to the first dot
    QString fileName;     // with extension
    QString absolutePath; // of the report file
    QDateTime lastModified;
    int source = 0; // 0 live analysis, 1 scheduled analysis
    QString remark;
};

class CReportManagerModel : public QbvAbstractTableModel {
    Q_OBJECT
public:
    explicit CReportManagerModel(QObject* parent = nullptr);
    ~CReportManagerModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The list of the file in the settings folder; entries whose report is
    // gone are dropped.
    void loadList();
    void saveList();
    void addReport(const QString& path, int source);
    // newName is a base name only: refused when empty, when it holds a
    // separator, a dot or a character a link to the chart folder cannot
    // carry, or when another report or chart folder already has it, or
    // another listed report in any folder. Empty when renamed, else why
    // not; a rename that fails part-way is undone.
    QString renameReport(int row, const QString& newName, const QString& remark);
    // One line "file name：reason" for each report that could not be
    // deleted, or whose chart folder stayed behind. A report whose page
    // cannot be removed keeps its row and its charts.
    QStringList deleteReports(QModelIndexList rows);
    // One line "file name：reason" for each report that could not be
    // exported (empty: all were). A report that could not be exported
    // leaves no page in the folder; charts it left there the next try
    // replaces.
    QStringList exportReports(const QString& folder, QModelIndexList rows);
    void syncMarks(QModelIndexList selectedRows);

    const REPORT_LIST_ITEM* item(int row) const;
    bool isEmpty() const { return m_empty; }
    int markedCount() const { return m_marked.size(); }
    bool isMarked(int row) const;

    static bool isValidReportName(const QString& name);

signals:
    void selectedItem(int index, bool status);
    void deleteItem(int index);

public slots:
    void toDeleteItem(int index);

private:
    static REPORT_LIST_ITEM* itemFromFile(const QString& path, int source, const QString& remark);
    // Writes the rows from first on as the list's file holds them.
    void writeList(QSettings& settings, int first) const;
    void keepWithinBounds();
    void clearItems();
    // Empty when the report and its charts are in folder, else why not.
    static QString exportReport(const REPORT_LIST_ITEM* report, const QString& folder);
    bool isNameListed(const QString& name, const REPORT_LIST_ITEM* except) const;
    // Drops the row with its mark; the file is left as it is.
    void removeItem(int row);

    QList<REPORT_LIST_ITEM*> m_items;
    // Marks belong to their rows, wherever the rows move.
    QSet<const REPORT_LIST_ITEM*> m_marked;
    bool m_empty = true;
};
