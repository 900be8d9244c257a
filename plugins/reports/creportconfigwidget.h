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
public:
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
    void setImportSetting(const QString& folder);

    // What the folder and picture dialogs hand over.
    void setSavePath(const QString& folder);
    // Scales the picture to the logo size and stores it among the report
    // images; false when it cannot be read or written.
    bool setLogoPicture(const QString& chosen);
    QString picturePath() const { return m_picturePath; }

public slots:
    void on_buttonPath_clicked();
    void on_buttonChange_clicked();

private:
    void setupUi();
    void showPicture();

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
};
