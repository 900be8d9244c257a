// The delivery settings page: the mail group (server, encryption, port,
// sender, user name, password, receivers, CA file) and the FTP group
// (server, port, user, password, upload path), each switched on by its
// checkable box, with a test button in each and a confirm button. It edits
// the delivery manager's settings; the confirm button also writes them to
// the file and the secret store.
#pragma once

#include "csendreportmanager.h"

#include <QWidget>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CSendSettingWidget : public QWidget {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CSendSettingWidget(QWidget* parent = nullptr);

    // Every field shows the settings in force.
    void showSettings();
    bool checkMailSettings();
    bool checkFtpSettings();
    void applyMailSettings();
    void applyFtpSettings();

public slots:
    void on_mailTestPushButton_clicked();
    void on_ftpTestPushButton_clicked();
    void on_confirmPushButton_clicked();
    void on_encryptComboBox_currentIndexChanged(int index);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setupUi();
    // A test's button says whether its test runs, and takes no click then.
    void showTestRunning(const QString& type, bool running);
    // "确定" takes no click while a save is under way, which the page says.
    void showSaving(bool saving);
    // Switches button on or off. One that goes off with the keyboard
    // would hand it to the next field, its text selected: the page holds
    // it meanwhile and gives it back as the button comes on again.
    void enableKeepingKeyboard(QPushButton* button, bool enabled);
    // Says of each password the secret store could not give that the
    // saved one is kept, and where the saved ones are kept.
    void showUnreadPasswords();
    // A password read later fills its field while that still stands for it.
    void showReadPasswords();
    // The CA file of an encrypted connection can be used, and the mail
    // password the page holds was given with its certificates.
    bool checkCaFile();
    // The destinations the page's fields name.
    SendReportSettings pageDestination() const;
    // The kept password of which was given for the page's destination.
    bool isKeptForPage(CSendReportManager::Password which) const;
    // The field of a password, or none while it stands for the stored one
    // that the secret store kept back, for the page's destination.
    QLineEdit* passwordToCheck(QLineEdit* field, CSendReportManager::Password which) const;
    // The page's destination is not the kept password's: the field holding
    // it is emptied, and given it back when the destination is again.
    void followDestination();

    QGroupBox* m_mailGroupBox = nullptr;
    QLineEdit* m_mailServerLineEdit = nullptr;
    QComboBox* m_encryptComboBox = nullptr;
    QLineEdit* m_mailPortLineEdit = nullptr;
    QLineEdit* m_sendAddrLineEdit = nullptr;
    QLineEdit* m_mailUserNameLineEdit = nullptr;
    QLineEdit* m_mailPasswordLineEdit = nullptr;
    QLineEdit* m_reserveAddrLineEdit = nullptr;
    QLineEdit* m_caFileLineEdit = nullptr;
    QGroupBox* m_ftpGroupBox = nullptr;
    QLineEdit* m_ftpServerLineEdit = nullptr;
    QLineEdit* m_ftpPortLineEdit = nullptr;
    QLineEdit* m_ftpUserNameLineEdit = nullptr;
    QLineEdit* m_ftpPasswordLineEdit = nullptr;
    QLineEdit* m_uploadAddrLineEdit = nullptr;
    QPushButton* m_mailTestPushButton = nullptr;
    QPushButton* m_ftpTestPushButton = nullptr;
    QPushButton* m_confirmPushButton = nullptr;
    QLabel* m_placesLabel = nullptr;
    // The button that had the keyboard as it went off.
    QPushButton* m_keyboardOwner = nullptr;
    // The digest of the CA file's certificates that the mail password the
    // page holds was given with: the kept one's, or for one typed (or
    // since another CA file was named), those its first check read; empty
    // until then.
    QString m_caDigest;
};
