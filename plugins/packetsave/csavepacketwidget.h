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
    Q_PROPERTY(QString checkSetting READ checkSetting WRITE setCheckSetting)
    Q_PROPERTY(QString settingFile READ settingFile)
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
    // A folder without "savePacket.ini", or one whose file cannot be taken
    // whole, leaves the page as it is.
    void setImportSetting(const QString& folder);
    // The refusals of the last checked folder's file, one a line.
    QString checkSetting() const { return m_refusals; }
    void setCheckSetting(const QString& folder);
    QString settingFile() const { return QStringLiteral("savePacket.ini"); }

    // Free bytes and the block size of the volume that holds `path` (its
    // nearest existing folder): all of them, or with `callersShare` those
    // this process may write; false when the system cannot tell.
    static bool freeSpaceOf(const QString& path, quint64* bytes, quint64* blockBytes, bool callersShare = false);
    // Most whole files of `packetSize` MiB that `freeBytes` on a volume of
    // `blockBytes` blocks hold, a run's folders beside them; at least one.
    static int reelLimit(quint64 freeBytes, quint64 blockBytes, int packetSize);
    // The folder answer of the browse dialog as stored: a trailing
    // separator goes (one character), the root stays.
    static QString folderAnswer(const QString& answer);

    SavePacketSettings settings() const { return m_settings; }

protected:
    // The volume changes while the program runs: its free space is read
    // each time the page is shown.
    void showEvent(QShowEvent* event) override;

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

    // Free bytes of the save folder's volume and its block size; a block
    // size of 0 while they are unknown.
    quint64 m_freeBytes = 0;
    quint64 m_blockBytes = 0;
    QString m_saveFailure;
    SavePacketSettings m_settings;
    QString m_refusals;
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
