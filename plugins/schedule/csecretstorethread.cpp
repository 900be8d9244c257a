#include "csecretstorethread.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QMetaObject>

#include <utility>

CSecretStoreThread::CSecretStoreThread()
{
    m_receiver.moveToThread(this);
    m_clock.start();
}

CSecretStoreThread::~CSecretStoreThread()
{
    stop();
}

void CSecretStoreThread::read(const QString& file, const QStringList& names, Reading reading, QObject* context,
                              std::function<void(const QList<SecretRead>&)> done,
                              const QHash<QString, QStringList>& earlier)
{
    post(file, [names, reading, context, earlier, done = std::move(done)](CSecretStore& store) {
        QList<SecretRead> reads;
        // Looked at for no name too: what lies in the file's place is told.
        if (names.isEmpty())
            store.fileProblem();
        for (const QString& name : names) {
            SecretRead read{name, QString(), CSecretStore::Access::KeptBack, CSecretStore::Place::Nowhere, QString()};
            read.secret = store.readBinding(name, earlier.value(name), reading == Reading::Any, &read.access,
                                            &read.place);
            if (read.access == CSecretStore::Access::FileUnreadable)
                read.why = store.fileProblem();
            reads << read;
        }
        QMetaObject::invokeMethod(context, [done, reads] { done(reads); }, Qt::QueuedConnection);
    });
}

void CSecretStoreThread::write(const QString& file, const QList<QPair<QString, QString>>& secrets,
                               QObject* context, std::function<void(const QList<SecretWrite>&)> done)
{
    post(file, [secrets, context, done = std::move(done)](CSecretStore& store) {
        QList<SecretWrite> writes;
        for (const auto& secret : secrets) {
            SecretWrite write{secret.first, false, CSecretStore::Place::Nowhere, QString()};
            write.stored = store.write(secret.first, secret.second, &write.place, &write.failure);
            writes << write;
        }
        QMetaObject::invokeMethod(context, [done, writes] { done(writes); }, Qt::QueuedConnection);
    });
}

void CSecretStoreThread::moveIntoKeyring(const QString& file, const QStringList& names, QObject* context,
                                         std::function<void(const QList<SecretWrite>&)> done)
{
    post(file, [names, context, done = std::move(done)](CSecretStore& store) {
        QList<SecretWrite> moves;
        for (const QString& name : names) {
            SecretWrite move{name, false, CSecretStore::Place::Nowhere, QString()};
            move.stored = store.moveIntoKeyring(name, &move.place);
            if (move.stored)
                moves << move;
        }
        QMetaObject::invokeMethod(context, [done, moves] { done(moves); }, Qt::QueuedConnection);
    });
}

void CSecretStoreThread::removeFromKeyring(const QString& file, const QString& prefix, QObject* context,
                                           std::function<void(const QString& failure)> done)
{
    post(file, [prefix, context, done = std::move(done)](CSecretStore& store) {
        QString why;
        if (store.removeFromKeyring(prefix, &why))
            why.clear();
        QMetaObject::invokeMethod(context, [done, why] { done(why); }, Qt::QueuedConnection);
    });
}

void CSecretStoreThread::watchKeyring(QObject* context, std::function<void()> came)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_keyringContext = context;
        m_keyringCame = std::move(came);
    }
    // The bus is watched while this thread runs.
    if (!isRunning())
        start();
}

void CSecretStoreThread::post(const QString& file, std::function<void(CSecretStore&)> work)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(Request{file, m_clock.elapsed(), std::move(work)});
    }
    QMetaObject::invokeMethod(&m_receiver, [this] { drain(); }, Qt::QueuedConnection);
    if (!isRunning())
        start();
}

void CSecretStoreThread::drain()
{
    // Waiting for the keyring runs an event loop, which may bring the
    // call for the next request: that waits its turn here.
    if (m_draining)
        return;
    m_draining = true;
    bool ending = false;
    for (;;) {
        Request request;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ending = m_ending;
            if (m_requests.empty())
                break;
            request = std::move(m_requests.front());
            m_requests.pop_front();
        }
        // The watch may not have told yet of a service that came.
        if (!m_abort)
            followKeyringOwner(CSecretStore::secretServiceOwner());
        CSecretStore store(request.file, &m_abort);
        // Made while the keyring gave no answer: the answer is that one.
        if (request.asked < m_keyringSilentAt)
            store.takeKeyringSilent();
        request.work(store);
        if (store.foundKeyringSilent())
            m_keyringSilentAt = m_clock.elapsed();
    }
    m_draining = false;
    if (ending)
        quit();
}

void CSecretStoreThread::stop()
{
    if (!isRunning())
        return;
    // Before anything here may wait: the end waits for no keyring, and a
    // password that the keyring has not taken yet goes to the file.
    m_abort = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    // Ends the event loops that wait for the keyring, at once and from
    // now on.
    exit();
    wait();
}

void CSecretStoreThread::followKeyringOwner(const QString& owner)
{
    if (owner.isEmpty() || owner == m_keyringOwner)
        return;
    // The one met before, if any, took its sessions with it.
    CSecretStore::forgetKeychainSession();
    m_keyringOwner = owner;
}

void CSecretStoreThread::keyringOwnerChanged(const QString& owner)
{
    // Gone: a request meanwhile finds no service and keeps to the file.
    if (owner.isEmpty())
        return;
    followKeyringOwner(owner);
    QObject* context = nullptr;
    std::function<void()> came;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        context = m_keyringContext;
        came = m_keyringCame;
    }
    if (context && came)
        QMetaObject::invokeMethod(context, came, Qt::QueuedConnection);
}

void CSecretStoreThread::run()
{
    // Made on this thread, it tells this thread.
    QDBusServiceWatcher watcher(CSecretStore::secretServiceName(), QDBusConnection::sessionBus(),
                                QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceOwnerChanged, &m_receiver,
                     [this](const QString&, const QString&, const QString& owner) { keyringOwnerChanged(owner); });
    exec();
    // Cut short: what is still asked is done without the keyring.
    drain();
}
