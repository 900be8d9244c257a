// Report delivery: the delivery settings ("sendReport.ini", passwords in
// the secret store), packing a saved report with its images into a zip
// archive, handing it to the send thread, removing the package after each
// delivery whatever became of it, and telling the operator the results.
#pragma once

#include "csendreportthread.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class CSecretStore;

class CSendReportManager : public QObject {
    Q_OBJECT
public:
    // Made on first use as a child of the application object.
    static CSendReportManager* instance();
    ~CSendReportManager() override;

    void loadSettings();
    // Writes the settings, telling the operator when that failed.
    void saveSettings();
    // Writes "sendReport.ini" and the passwords; what failed, for the
    // operator, or an empty text.
    QString writeSettings();
    // Packs the report and posts its delivery.
    void sendReport(QString reportPath);
    // 0 STARTTLS, 1 TLS, 2 none; other indexes change nothing.
    void setSecurityIndex(int index);
    // Removes the archive and the folder packed into it, each if present.
    void removeReportPackage(const QString& zipPath);
    // Posts a test job ("MailTest" or "FtpTest") with the current settings;
    // false, posting nothing, while a test of that type runs.
    bool postTest(const QString& type);
    // A test of the type was posted and has not shown its result yet.
    bool isTestRunning(const QString& type) const { return m_runningTests.contains(type); }

    enum class Password { Mail, Ftp };
    // The secret store could not give the stored password yet and none
    // was given since: the stored one is kept.
    bool isPasswordUnread(Password which) const;
    // Reads the passwords the secret store kept back, once its keyring is
    // open; never asks for an unlock, as nobody may be there to answer.
    void readUnreadPasswords();

    SendReportSettings& settings() { return m_settings; }
    CSendReportThread* sendThread() const { return m_thread; }

    QString settingsFile() const;
    QString secretsFile() const;

public slots:
    void mailTest(const QString& type, bool status, const QString& errCode);
    void deliveryFinished(const QStringList& files, bool done, const QStringList& failures);

signals:
    // A delivery job has ended (after its package went).
    void reportDelivered(const QString& zipPath, bool done);
    // A test of the type began or ended.
    void testRunningChanged(const QString& type, bool running);
    // Passwords the secret store had kept back were read.
    void passwordsRead();

private:
    explicit CSendReportManager(QObject* parent);
    // Reads a password that the settings file did not hold.
    void readSecret(CSecretStore& secrets, const char* name, QString* password);
    bool writeSecret(CSecretStore& secrets, const char* name, const QString& password);
    // The settings a job carries, with the passwords it needs read when
    // they can be.
    SendReportSettings jobSettings();

    SendReportSettings m_settings;
    CSendReportThread* m_thread;
    QSet<QString> m_runningTests;
    // Archives posted for delivery whose job has not ended.
    QStringList m_pendingPackages;
    // Reports whose archive a job still holds, in the order they came:
    // packed once that job has ended.
    QStringList m_waitingReports;
    // Passwords the secret store could not give yet: their stored values
    // stay until they are read or the operator gives new ones.
    QSet<QString> m_unreadSecrets;
};
