// The small panel that analysis start pages embed by class name: switches
// packet saving on and off, shows the save folder, and switches and edits
// the capture filter.
#pragma once

#include "savepacketsettings.h"

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CSavePathWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool saved READ saved WRITE setSaved)
    Q_PROPERTY(bool hasSetFilter READ hasSetFilter WRITE setHasSetFilter)
    Q_PROPERTY(QString savePath READ savePath WRITE setSavePath)
public:
    Q_INVOKABLE explicit CSavePathWidget(QWidget* parent = nullptr);

    bool saved() const;
    void setSaved(bool) {}
    // False while the filter is switched on without a filter document.
    bool hasSetFilter() const;
    void setHasSetFilter(bool) {}
    QString savePath() const;
    void setSavePath(const QString&) {}

    // The filter document of "SimpleFilters.dat", kept as the panel's; empty
    // when the file is missing or not XML (the panel's is then unchanged).
    QString getFilterDocument();
    QString filterDocument() const { return m_filterDocument; }

public slots:
    void on_filterPushButton_clicked();
    void on_packetCheckBox_clicked(bool bChecked);
    void on_packetFilterCheckBox_clicked(bool bChecked);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setupUi();
    void retranslateUi();
    void refresh();
    void loadSettings();
    void saveSettings();
    void showFilterSummary();
    void applyFilter(const QString& document);

    QString m_filterDocument;
    SavePacketSettings m_settings;
    SavePacketFilterSettings m_filter;

    QCheckBox* packetCheckBox = nullptr;
    QLabel* label_3 = nullptr;
    QLineEdit* savePathLineEdit = nullptr;
    QCheckBox* packetFilterCheckBox = nullptr;
    QPushButton* filterPushButton = nullptr;
    QLineEdit* filterSummaryLineEdit = nullptr;
};
