// The network segment page: the table of configured segments with add,
// edit and delete. Created by class name in the main window's work area.
#pragma once

#include <QModelIndex>
#include <QWidget>

class CNetSegmentSettingModel;
class QbvTableView;

class CNetSegmentSettingWidget : public QWidget {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CNetSegmentSettingWidget(QWidget* parent = nullptr);
    // Saves the segments to the settings folder.
    ~CNetSegmentSettingWidget() override;

public slots:
    void on_addPushButton_clicked();
    void on_editPushButton_clicked();
    void on_deletePushButton_clicked();
    void rowDoubleClicked(QModelIndex modelIndex);

private:
    void setupUi();
    // The first selected row, or -1 after telling the operator; -2 for an
    // empty table.
    int selectedRowOrTell();

    CNetSegmentSettingModel* m_model;
    QbvTableView* m_tableView = nullptr;
    // Kept from construction: the core plug-in may be going away when the
    // page is destroyed.
    QString m_settingsFile;
};
