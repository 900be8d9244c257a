// The reports page of the system settings: company, title prefix, author,
// save folder, whether a report shows its creation time and a company logo,
// and the logo itself, kept in "reportData.ini". Before each build it puts
// the stored values and the capture times on the viewer for the template.
#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CReportConfigWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString exportSetting READ exportSetting WRITE setExportSetting)
    Q_PROPERTY(QString importSetting READ importSetting WRITE setImportSetting)
    Q_PROPERTY(QString checkSetting READ checkSetting WRITE setCheckSetting)
    Q_PROPERTY(QString settingFile READ settingFile)
public:
    // The stored values, as "reportData.ini" keeps them.
    struct ReportData;

    explicit CReportConfigWidget(QWidget* parent = nullptr);
    // Stores what the page shows.
    ~CReportConfigWidget() override;

    void loadReportData(const QString& iniPath);
    // False when "reportData.ini" could not be written.
    bool saveReportData();
    void writeReportInfo(QObject* target);

    QString exportSetting() const { return QString(); }
    void setExportSetting(const QString& folder);
    QString importSetting() const { return QString(); }
    // A folder without "reportData.ini", or one whose file cannot be taken
    // whole, leaves the page as it is.
    void setImportSetting(const QString& folder);
    // The refusals of the last checked folder's file, one a line.
    QString checkSetting() const { return m_refusals; }
    void setCheckSetting(const QString& folder);
    QString settingFile() const;

    // What the folder and picture dialogs hand over.
    void setSavePath(const QString& folder);
    // Scales the picture to the logo size and stores it among the report
    // images; false when it cannot be read (the operator is told, and the
    // logo stays as it was) or written.
    bool setLogoPicture(const QString& chosen);
    QString picturePath() const { return m_picturePath; }

public slots:
    void on_buttonPath_clicked();
    void on_buttonChange_clicked();

private:
    void setupUi();
    void showPicture();
    void showReportData(const ReportData& data);

    QLineEdit* m_company = nullptr;
    QLineEdit* m_preName = nullptr;
    QLineEdit* m_creator = nullptr;
    QLineEdit* m_path = nullptr;
    QCheckBox* m_createTime = nullptr;
    QGroupBox* m_picture = nullptr;
    QLabel* m_pictureLabel = nullptr;

    QString m_picturePath;
    QString m_savePath;
    QString m_lastPictureSource;
    QString m_refusals;
};
