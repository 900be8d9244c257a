// The export dialog: the owners of exportable settings to tick, and the
// folder that receives "systemSetting.torvaini".
#pragma once

#include "csettingtablemodel.h"
#include "qbvlesswindowdialog.h"

#include <QList>
#include <QString>

class ImportExportSettingInterface;
class QbvTableView;

class CExportSettingDialog : public QbvLessWindowDialog {
    Q_OBJECT
public:
    // ioSettingFile: "ioSetting.ini", which keeps the last folder.
    CExportSettingDialog(QList<ImportExportSettingInterface*> owners, const QString& ioSettingFile,
                         QWidget* parent = nullptr);

    CSettingTableModel* model();
    QString lastFolder() const;

public slots:
    void accept() override;
    // Every way of closing remembers the last folder.
    void done(int result) override;

protected:
    // The folder that takes the archive, empty when the operator cancels.
    virtual QString chooseFolder(const QString& startFolder);

private:
    void setupUi();

    CSettingTableModel m_model;
    QList<ImportExportSettingInterface*> m_owners;
    QString m_ioSettingFile;
    QString m_lastFolder;
    QbvTableView* m_tableView = nullptr;
};
