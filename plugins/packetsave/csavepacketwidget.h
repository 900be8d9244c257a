// The save settings on the settings page: the save folder with the free
// space of its volume, the size of one file and the number of files kept.
// The settings page commands it through "saveConfig", "exportSetting" and
// "importSetting".
#pragma once

#include "savepacketsettings.h"

#include <QString>
#include <QWidget>

#include <cstdint>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class CSavePacketWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString savePath READ savePath WRITE setSavePath)
    Q_PROPERTY(QString saveConfig READ saveConfig WRITE setSaveConfig)
    Q_PROPERTY(QString exportSetting READ exportSetting WRITE setExportSetting)
    Q_PROPERTY(QString importSetting READ importSetting WRITE setImportSetting)
public:
    Q_INVOKABLE explicit CSavePacketWidget(QWidget* parent = nullptr);

    QString savePath() const;
    void setSavePath(const QString&) {}
    // What the last save could not write; empty when it wrote all.
    QString saveConfig() const { return m_saveFailure; }
    void setSaveConfig(const QString&);
    QString exportSetting() const { return QString(); }
    void setExportSetting(const QString& folder);
    QString importSetting() const { return QString(); }
    void setImportSetting(const QString& folder);

    // Free bytes of the volume that holds `path` (its nearest existing
    // folder); false when the system cannot tell.
    static bool freeSpaceOf(const QString& path, quint64* bytes);
    // Most files of `packetSize` MiB that `freeMiB` holds, at least one.
    static int reelLimit(double freeMiB, int packetSize);
    // The folder answer of the browse dialog as stored: a trailing
    // separator goes (one character), the root stays.
    static QString folderAnswer(const QString& answer);

    double freeSpaceMiB() const { return m_freeSpace; }
    SavePacketSettings settings() const { return m_settings; }

public slots:
    void on_btnBrowse_clicked();
    void on_packetSize_valueChanged(int value);
    void on_packetReel_valueChanged(int value);
    void updatePacketSavePath(QString strPath);
    void updatePrefix(QString strPrefix);

private:
    void setupUi();
    void retranslateUi();
    void showSettings();
    void showPath();
    void updateFreeSpace();
    void updateLimits();
    bool saveSettings();

    double m_freeSpace = 0;
    QString m_saveFailure;
    SavePacketSettings m_settings;
    // Prefix and AutoSave have no control here: they are taken fresh from
    // the file when saving, unless an import or updatePrefix set them.
    bool m_holdsPrefix = false;
    bool m_holdsAutoSave = false;

    QGroupBox* autoSave = nullptr;
    QLineEdit* packetSavePath = nullptr;
    QPushButton* btnBrowse = nullptr;
    QLabel* diskSize = nullptr;
    QSpinBox* packetSize = nullptr;
    QSpinBox* packetReel = nullptr;
    QLabel* label_5 = nullptr;
    QLabel* label_6 = nullptr;
    QLabel* label_7 = nullptr;
    QLabel* label_8 = nullptr;
};
