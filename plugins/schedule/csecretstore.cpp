#include "csecretstore.h"

#include "LoggingCategories.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTimer>

#include <qt5keychain/keychain.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kService[] = "TORVA";
const char kSecretServiceName[] = "org.freedesktop.secrets";
// Where the keychain stores its entries.
const char kDefaultCollection[] = "/org/freedesktop/secrets/aliases/default";
// Long enough for the operator to unlock a locked keyring when asked.
constexpr int kKeychainTimeoutMsecs = 60000;
// A keyring that answers does so at once.
constexpr int kLockedReplyMsecs = 5000;

// Runs a keychain job to its end; false when it failed, took too long or
// the thread is ending (its event loops are cut short then).
bool runJob(QKeychain::Job& job)
{
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&finished] { finished = true; });
    job.setAutoDelete(false);
    job.start();
    timeout.start(kKeychainTimeoutMsecs);
    if (!finished)
        loop.exec();
    return finished;
}

// The default collection's "Locked" property, or an error reply; an
// invalid message when the thread ended meanwhile.
QDBusMessage defaultCollectionLockedReply()
{
    QDBusMessage get =
        QDBusMessage::createMethodCall(QLatin1String(kSecretServiceName), QLatin1String(kDefaultCollection),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    QDBusPendingCallWatcher reply(QDBusConnection::sessionBus().asyncCall(get, kLockedReplyMsecs));
    QEventLoop loop;
    QObject::connect(&reply, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!reply.isFinished())
        loop.exec();
    return reply.isFinished() ? reply.reply() : QDBusMessage();
}

QMap<QString, QByteArray> parseSecrets(const QByteArray& text)
{
    QMap<QString, QByteArray> secrets;
    for (const QByteArray& line : text.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            secrets.insert(QString::fromUtf8(line.left(equals)), QByteArray::fromBase64(line.mid(equals + 1)));
    }
    return secrets;
}

// Writes the whole file aside with mode 0600 from its creation on, then
// puts it in place.
bool replaceFile(const QString& path, const QByteArray& content)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".new";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    qint64 done = 0;
    while (ok && done < content.size()) {
        const ssize_t written = ::write(fd, content.constData() + done, static_cast<size_t>(content.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        done += written > 0 ? written : 0;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = std::rename(temporary.constData(), target.constData()) == 0;
    if (!ok)
        ::unlink(temporary.constData());
    return ok;
}

} // namespace

CSecretStore::CSecretStore(const QString& fallbackFile, const std::atomic<bool>* abort)
    : m_fallbackFile(fallbackFile), m_abort(abort)
{
}

bool CSecretStore::secretServiceRuns()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    if (bus.interface()->isServiceRegistered(QLatin1String(kSecretServiceName)))
        return true;
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(QLatin1String(kSecretServiceName));
}

CSecretStore::Keyring CSecretStore::keyring()
{
    if (m_keyringKnown)
        return m_keyring;
    if (aborted())
        return Keyring::Silent;
    if (!secretServiceRuns()) {
        m_keyring = Keyring::Missing;
    } else {
        const QDBusMessage locked = defaultCollectionLockedReply();
        m_keyringAsked = true;
        const QString error = locked.errorName();
        if (locked.type() == QDBusMessage::ReplyMessage)
            m_keyring = locked.arguments().value(0).value<QDBusVariant>().variant().toBool() ? Keyring::Locked
                                                                                             : Keyring::Open;
        else if (locked.type() == QDBusMessage::InvalidMessage || error.endsWith(QLatin1String(".NoReply")) ||
                 error.endsWith(QLatin1String(".Timeout")) || error.endsWith(QLatin1String(".TimedOut")))
            m_keyring = Keyring::Silent;
        else
            m_keyring = Keyring::Unknown;
        if (m_keyring == Keyring::Silent)
            qCWarning(scheduleLog) << "CSecretStore: the secret store does not answer";
    }
    m_keyringKnown = true;
    return m_keyring;
}

void CSecretStore::takeKeyringSilent()
{
    m_keyring = Keyring::Silent;
    m_keyringKnown = true;
}

bool CSecretStore::write(const QString& name, const QString& secret)
{
    const Keyring state = keyring();
    if (state != Keyring::Missing && state != Keyring::Silent && writeKeychain(name, secret)) {
        // No copy stays behind in the file, where it would be read first.
        return writeFile(name, QString());
    }
    return writeFile(name, secret);
}

QString CSecretStore::read(const QString& name, Access* access)
{
    Access how = Access::Read;
    // A copy in the file is the newest one: a write to the keyring removes it.
    QString secret = readFile(name);
    if (secret.isEmpty()) {
        const Keyring state = keyring();
        bool failed = false;
        if (state == Keyring::Missing)
            how = Access::NoKeyring;
        else if (state == Keyring::Silent || (!readKeychain(name, &secret, &failed) && failed))
            how = Access::KeptBack;
    }
    if (access)
        *access = how;
    return secret;
}

QString CSecretStore::readFromOpenKeyring(const QString& name, Access* access)
{
    const Keyring state = keyring();
    if (state == Keyring::Open || state == Keyring::Missing)
        return read(name, access);
    *access = Access::KeptBack;
    return QString();
}

bool CSecretStore::writeKeychain(const QString& name, const QString& secret)
{
    if (aborted())
        return false;
    if (secret.isEmpty()) {
        QKeychain::DeletePasswordJob job{QLatin1String(kService)};
        job.setKey(name);
        return runJob(job) && (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound);
    }
    QKeychain::WritePasswordJob job{QLatin1String(kService)};
    job.setKey(name);
    job.setTextData(secret);
    if (runJob(job) && job.error() == QKeychain::NoError)
        return true;
    qCWarning(scheduleLog) << "CSecretStore: the secret store refused" << name << ":" << job.errorString();
    return false;
}

bool CSecretStore::readKeychain(const QString& name, QString* secret, bool* failed)
{
    *failed = true;
    if (aborted())
        return false;
    QKeychain::ReadPasswordJob job{QLatin1String(kService)};
    job.setKey(name);
    const bool finished = runJob(job);
    if (finished && job.error() == QKeychain::NoError) {
        *secret = job.textData();
        *failed = false;
        return true;
    }
    // A locked collection whose unlock was dismissed, or could not be
    // asked for, makes the keychain answer "not found" too.
    bool locked = false;
    if (finished && job.error() == QKeychain::EntryNotFound) {
        m_keyringKnown = false;
        locked = keyring() == Keyring::Locked;
    }
    *failed = !finished || job.error() != QKeychain::EntryNotFound || locked;
    if (*failed)
        qCWarning(scheduleLog) << "CSecretStore: the secret store could not be read for" << name << ":"
                               << (!finished ? QStringLiteral("no answer in time")
                                             : locked ? QStringLiteral("the keyring is locked") : job.errorString());
    return false;
}

bool CSecretStore::writeFile(const QString& name, const QString& secret)
{
    QFile file(m_fallbackFile);
    QMap<QString, QByteArray> secrets;
    if (file.open(QIODevice::ReadOnly))
        secrets = parseSecrets(file.readAll());
    file.close();
    const bool had = secrets.contains(name);
    if (secret.isEmpty())
        secrets.remove(name);
    else
        secrets.insert(name, secret.toUtf8());
    if (!had && secret.isEmpty())
        return true;
    QByteArray content;
    for (auto it = secrets.constBegin(); it != secrets.constEnd(); ++it)
        content += it.key().toUtf8() + '=' + it.value().toBase64() + '\n';
    if (replaceFile(m_fallbackFile, content))
        return true;
    qCWarning(scheduleLog) << "CSecretStore: cannot write" << m_fallbackFile;
    return false;
}

QString CSecretStore::readFile(const QString& name)
{
    QFile file(m_fallbackFile);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // A copy that others can read is closed to them at once.
    if (file.permissions() &
        (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther))
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return QString::fromUtf8(parseSecrets(file.readAll()).value(name));
}
