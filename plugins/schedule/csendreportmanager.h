// Report delivery: the delivery settings ("sendReport.ini", passwords in
// the secret store), packing a saved report with its images into a zip
// archive, handing it to the send thread, removing the package after each
// delivery whatever became of it, and telling the operator the results.
#pragma once

#include "csecretstorethread.h"
#include "csendreportthread.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class CSendReportManager : public QObject {
    Q_OBJECT
public:
    // Made on first use as a child of the application object.
    static CSendReportManager* instance();
    ~CSendReportManager() override;

    // Reads "sendReport.ini" at once; the passwords it does not hold come
    // from the secret store later (passwordsRead), and count as unread
    // until then.
    void loadSettings();
    // Writes the settings, telling the operator when that failed.
    void saveSettings();
    enum class Password { Mail, Ftp };
    using Place = CSecretStore::Place;
    // Where each password written went.
    using Places = QMap<Password, Place>;
    // Writes "sendReport.ini" at once and hands the passwords to the
    // secret store; told gets what failed, for the operator, or an empty
    // text once the store has them, and where each password given went.
    void writeSettings(std::function<void(const QString& failure, const Places& written)> told);
    // A save is under way: "sendReport.ini" is written, the secret store
    // has not answered yet.
    bool isSaving() const { return m_savesUnderWay > 0; }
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

    using Unread = PasswordUnread;
    // A password was saved, the secret store could not give it (yet), and
    // none was given since: the saved one is kept.
    Unread passwordUnread(Password which) const;
    // Where the saved password is kept, as far as the secret store told;
    // Nowhere when none was saved or it is not known.
    Place passwordPlace(Password which) const;
    bool isPasswordUnread(Password which) const { return passwordUnread(which) != Unread::No; }
    // What lies in the place of the file that keeps passwords, as last
    // found when a password was unread for it (Unread::FileUnreadable).
    QString secretsFileProblem() const { return m_secretsFileProblem; }
    // The saved password (the settings' one) was given for the destination
    // (protocol, server, port, user; the mail's CA file and its
    // certificates) of the settings given.
    bool isKeptFor(Password which, const SendReportSettings& destination) const;
    // The CA file at path was read holding the certificates of digest
    // (readCaFile): true when it is the mail's and they are not those its
    // saved password was given with, which is then not kept for it any
    // more (Unread::CaFileChanged) and is asked for again.
    bool takeCaFileRead(const QString& path, const QString& digest);
    // Reads the mail's CA file for takeCaFileRead.
    void followCaFile();
    // The name the saved password is kept under in the secret store.
    QString keptUnder(Password which) const;
    // Asks the secret store for the passwords it kept back, if its keyring
    // is open; never asks for an unlock, as nobody may be there to answer.
    // then runs once it answered (at once when nothing is unread).
    void readUnreadPasswords(std::function<void()> then = {});

    SendReportSettings& settings() { return m_settings; }
    CSendReportThread* sendThread() const { return m_thread; }

    QString settingsFile() const;
    QString secretsFile() const;

public slots:
    // The operator asked that nothing of the settings be kept: what the
    // keyring keeps of them goes too, before this returns; what may be left
    // there is told.
    void removeKeptPasswords();
    void mailTest(const QString& type, bool status, const QString& errCode);
    void deliveryFinished(const QStringList& files, bool done, const QStringList& failures);

signals:
    // A delivery job has ended (after its package went).
    void reportDelivered(const QString& zipPath, bool done);
    // A test of the type began or ended.
    void testRunningChanged(const QString& type, bool running);
    // The secret store answered for passwords it had kept back, or told
    // where the saved ones are kept now: they were read, or why not is
    // known now.
    void passwordsRead();
    // A save began or ended.
    void savingChanged(bool saving);

private:
    explicit CSendReportManager(QObject* parent);
    // Reads the secrets under names; unread ones that the settings still
    // lack are filled in as the answer comes.
    void readSecrets(const QStringList& names, bool openKeyringOnly, std::function<void()> then);
    void takeSecrets(const QList<SecretRead>& reads);
    // Removes what is kept under names.
    void dropSecrets(const QStringList& names);
    // While a password is kept in the file the keyring is offered it: at
    // once when it was not asked yet, again now and then while it did not
    // answer or was locked.
    void followPlaces();
    void moveIntoKeyring();
    // A Secret Service came on the bus: what the file keeps moves in, and
    // the passwords it could not give are asked for again.
    void keyringCame();
    // Posts a job once the passwords it needs were asked for.
    void postJob(const QStringList& files);
    // The settings a job carries, saying which passwords are unread.
    SendReportSettings jobSettings() const;

    SendReportSettings m_settings;
    CSendReportThread* m_thread;
    QSet<QString> m_runningTests;
    // Archives posted for delivery whose job has not ended.
    QStringList m_pendingPackages;
    // Reports whose archive a job still holds, in the order they came:
    // packed once that job has ended.
    QStringList m_waitingReports;
    // Passwords the secret store could not give yet, and why: their
    // stored values stay until they are read or the operator gives new
    // ones.
    QHash<QString, Unread> m_unreadSecrets;
    QString m_secretsFileProblem;
    // Passwords that were saved, as the settings record it.
    QSet<QString> m_savedSecrets;
    // Where each saved password is kept, as far as the secret store told,
    // and the removals that the keyring has yet to take, by the name it is
    // kept under.
    QHash<QString, Place> m_places;
    // The name each channel's saved password is kept under: bound to the
    // destination that "sendReport.ini" names, which is the one it was
    // saved for.
    QHash<QString, QString> m_keptUnder;
    // The names an earlier version may have kept each channel's password
    // under, tried in turn: bound once to the destination of the settings
    // as they were read.
    QHash<QString, QStringList> m_earlierNames;
    int m_savesUnderWay = 0;
    // While a password is kept in the file for a keyring that did not
    // take it: asks the secret store to move it there.
    QTimer m_moveTimer;
    bool m_moveAsked = false;
    // A keyring came while a move was under way, which may have missed it.
    bool m_moveAgain = false;
    CSecretStoreThread* m_secrets;
};
