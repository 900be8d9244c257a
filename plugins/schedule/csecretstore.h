// Where the delivery passwords are kept: the desktop's secret store
// (through QtKeychain) while a Secret Service answers on the session bus,
// otherwise a file of its own that only the user may read (mode 0600) in a
// folder that is the user's alone (mode 0700) below the settings folder.
// A copy in the file moves into the keyring once the keyring is open.
// Secrets never go to a log.
// Its calls wait for the keyring: it is used on the keyring's own thread
// (CSecretStoreThread), never on the window's.
#pragma once

#include <QByteArray>
#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>

class CSecretStore {
public:
    // How a read went.
    enum class Access {
        Read,     // the secret, or an empty text when none is stored
        KeptBack, // the keyring did not give it: locked, refused, silent
        NoKeyring, // no Secret Service, and not in the file either
        // Not in the keyring, and the file could not be read: something
        // else lies in its place (fileProblem says what)
        FileUnreadable
    };
    // Where a secret is kept. One in the file goes into the keyring once
    // the keyring is open (moveIntoKeyring).
    enum class Place {
        Nowhere,
        Keyring,
        File,          // the keyring was not asked
        FileNoKeyring, // no Secret Service on the session bus
        FileSilent,    // the keyring did not answer
        FileRefused,   // the keyring is locked, or refused it
        // Removed, but the keyring may still hold it: it did not answer or
        // refused. The file notes the removal, which is carried out once
        // the keyring is open (moveIntoKeyring). Kept nowhere for the user.
        LeavingKeyring
    };

    // fallbackFile: the file used without a Secret Service; its folder is
    // made the user's own. A file of the same name in the folder above, as
    // earlier versions kept it, is moved in. While abort is set the keyring
    // is asked nothing more.
    explicit CSecretStore(const QString& fallbackFile, const std::atomic<bool>* abort = nullptr);

    // Stores secret under name; an empty secret removes it. False when it
    // could be stored nowhere, why then saying why; place, when given, says
    // where it went.
    bool write(const QString& name, const QString& secret, Place* place = nullptr, QString* why = nullptr);
    // The stored secret, or an empty text; access, when given, says how it
    // went (a secret may be stored all the same unless it is Read), and
    // place where the secret is kept. A copy in the file is the newest: it
    // is given without asking the keyring.
    QString read(const QString& name, Access* access = nullptr, Place* place = nullptr);
    // As read, but from a keyring that is open only: a locked one is not
    // asked to unlock, as nobody may be there to answer.
    QString readFromOpenKeyring(const QString& name, Access* access, Place* place = nullptr);
    // As read (readFromOpenKeyring unless mayUnlock), and when nothing is
    // kept under name, the secret an earlier version kept under the first
    // of earlier that holds one moves there: stored under name, removed
    // under the earlier one. Names are "<channel> <destination>": one that
    // the file keeps for another destination of the channel makes a
    // missing keyring no reason.
    QString readBinding(const QString& name, const QStringList& earlier, bool mayUnlock, Access* access,
                        Place* place);
    // Why the file cannot be read, in the operator's words: what lies in
    // its place or its folder's. Empty when it was read or nothing is
    // there. Told to the operator once when found, unless a folder above
    // the file's own is refused, which the start told.
    QString fileProblem();
    // Moves the copy in the file under name into the keyring if that is
    // open (a locked one is not asked to unlock), or a removal the file
    // notes; false when the file has neither. place says where the secret
    // is kept then.
    bool moveIntoKeyring(const QString& name, Place* place);

    // Removes from the keyring every secret kept under a name that begins
    // with prefix, also under names of earlier versions: the operator asked
    // that nothing of the settings be kept. A locked keyring is asked to
    // unlock. False, why saying why, when one may be left there.
    bool removeFromKeyring(const QString& prefix, QString* why);

    // The keyring was found not to answer by an earlier store, after this
    // store's request was made: it is not asked again.
    void takeKeyringSilent();
    // This store asked the keyring, which did not answer.
    bool foundKeyringSilent() const { return m_keyringAsked && m_keyring == Keyring::Silent; }

    // True while a Secret Service runs on the session bus (or can be
    // started there).
    static bool secretServiceRuns();
    // The Secret Service's name on the session bus.
    static QString secretServiceName();
    // Who answers for the Secret Service now (a unique bus name), or an
    // empty text.
    static QString secretServiceOwner();
    // The keychain keeps the session that it opened with the first Secret
    // Service it met, which one that replaced it does not know. Dropped,
    // the next request opens a session with the service there then.
    static void forgetKeychainSession();

private:
    enum class Keyring { Missing, Silent, Locked, Open, Unknown };
    // Asked once per store: a service that does not answer in a few
    // seconds is taken for one that gives nothing.
    Keyring keyring();
    // Where a secret is kept that the keyring did not take.
    Place filePlace();
    QString readSecret(const QString& name, bool mayUnlock, Access* access, Place* place);
    bool aborted() const { return m_abort && m_abort->load(); }
    bool writeKeychain(const QString& name, const QString& secret);
    // An item of the keychain's service in the Secret Service.
    struct KeyringItem {
        QDBusObjectPath path;
        QString name;
        bool locked = false;
    };
    // The items whose names begin with prefix, as the Secret Service lists
    // them; answered false when it did not.
    QList<KeyringItem> keyringItems(const QString& prefix, bool* answered);
    // Asks the Secret Service to unlock items, and waits a bounded time for
    // the operator's answer to its prompt.
    void unlockKeyring(const QList<QDBusObjectPath>& items);
    bool readKeychain(const QString& name, QString* secret, bool* failed);
    // An empty secret removes the name from the file, or, with
    // removalPending, notes there that the keyring still has to remove it.
    bool writeFile(const QString& name, const QString& secret, QString* why = nullptr, bool removalPending = false);
    // The secrets of the file, earlier versions' file moved in first.
    QMap<QString, QByteArray> fileSecrets();
    // Moves the file that earlier versions kept beside the folder into it.
    void moveEarlierFile();
    QString folderProblem(const QString& why);
    void tellFileProblem();

    QString m_fallbackFile;
    const std::atomic<bool>* m_abort;
    bool m_keyringKnown = false;
    bool m_keyringAsked = false;
    Keyring m_keyring = Keyring::Missing;
    // As the file was last looked at.
    QString m_fileProblem;
    bool m_aboveRefused = false;
};
