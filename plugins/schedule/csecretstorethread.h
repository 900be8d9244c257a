// The keyring's own thread: the desktop's secret store may take its time,
// wait for the operator to unlock it or never answer, so the delivery
// passwords are read and written here, one request after another in the
// order they came, and each answer goes back to the thread that asked.
#pragma once

#include "csecretstore.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

struct SecretRead {
    QString name;
    QString secret;
    CSecretStore::Access access = CSecretStore::Access::KeptBack;
    CSecretStore::Place place = CSecretStore::Place::Nowhere;
    // What lies in the file's place, for the operator, when the access is
    // FileUnreadable.
    QString why;
};

// How a write went, or a move into the keyring (stored: the file had it).
struct SecretWrite {
    QString name;
    bool stored = false;
    CSecretStore::Place place = CSecretStore::Place::Nowhere;
    // Why it could not be stored, for the operator.
    QString failure;
};

class CSecretStoreThread : public QThread {
public:
    CSecretStoreThread();
    ~CSecretStoreThread() override;

    enum class Reading {
        Any,            // a locked keyring may ask the operator to unlock it
        OpenKeyringOnly // asks nobody: a locked keyring keeps them back
    };
    // Reads the secrets under names from the store whose file is file,
    // which is looked at also for no name (CSecretStore::fileProblem);
    // done gets them on the thread of context, which must outlive this
    // thread's stop. A name that earlier maps to others takes the secret
    // kept under one of those when it has none (CSecretStore::readBinding).
    void read(const QString& file, const QStringList& names, Reading reading, QObject* context,
              std::function<void(const QList<SecretRead>&)> done,
              const QHash<QString, QStringList>& earlier = QHash<QString, QStringList>());
    // Stores each (name, secret); done gets how each went.
    void write(const QString& file, const QList<QPair<QString, QString>>& secrets, QObject* context,
               std::function<void(const QList<SecretWrite>&)> done);
    // Moves the copies in the file under names into the keyring if that is
    // open; done gets how each that was in the file went.
    void moveIntoKeyring(const QString& file, const QStringList& names, QObject* context,
                         std::function<void(const QList<SecretWrite>&)> done);
    // Removes from the keyring every secret under a name that begins with
    // prefix (CSecretStore::removeFromKeyring); done gets why some may be
    // left there, or an empty text.
    void removeFromKeyring(const QString& file, const QString& prefix, QObject* context,
                           std::function<void(const QString& failure)> done);
    // came runs on the thread of context, which must outlive this thread's
    // stop, each time a Secret Service comes on the session bus: started
    // after the program, or in place of another.
    void watchKeyring(QObject* context, std::function<void()> came);
    // Asks the keyring nothing more, also what it waits for now: what was
    // asked is done without it, the writes go to the file. Waits only for
    // that.
    void stop();

protected:
    // An event loop: the keychain's jobs need one between requests too.
    void run() override;

private:
    struct Request {
        QString file;
        qint64 asked = 0; // by m_clock
        std::function<void(CSecretStore&)> work;
    };
    void post(const QString& file, std::function<void(CSecretStore&)> work);
    // Does what was asked, in order.
    void drain();
    // A Secret Service that is not the one the keychain last met gets a
    // session of its own (on this thread only).
    void followKeyringOwner(const QString& owner);
    void keyringOwnerChanged(const QString& owner);

    // Lives on this thread: what is asked is done there.
    QObject m_receiver;
    QElapsedTimer m_clock;
    // When the keyring was last found not to answer: a request made before
    // then does not wait for it once more (on this thread only).
    qint64 m_keyringSilentAt = -1;
    // Who answered for the Secret Service when last seen (on this thread
    // only).
    QString m_keyringOwner;
    std::mutex m_mutex;
    std::deque<Request> m_requests;
    bool m_ending = false;
    bool m_draining = false;
    QObject* m_keyringContext = nullptr;
    std::function<void()> m_keyringCame;
    std::atomic<bool> m_abort{false};
};
