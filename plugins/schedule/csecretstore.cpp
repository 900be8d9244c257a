#include "csecretstore.h"

#include "LoggingCategories.h"
#include "qbvownfiles.h"
#include "qbvsettingsfile.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTimer>

#include <qt5keychain/keychain.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kService[] = "TORVA";
const char kSecretServiceName[] = "org.freedesktop.secrets";
const char kServicePath[] = "/org/freedesktop/secrets";
// Where the keychain stores its entries.
const char kDefaultCollection[] = "/org/freedesktop/secrets/aliases/default";
// Long enough for the operator to unlock a locked keyring when asked.
constexpr int kKeychainTimeoutMsecs = 60000;
// A keyring that answers does so at once.
constexpr int kLockedReplyMsecs = 5000;
// The secrets file holds two entries: anything far larger is not it.
constexpr qint64 kMaxSecretsBytes = 64 * 1024;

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

// The Secret Service's answer to call, or an error reply; an invalid
// message when the thread ended meanwhile.
QDBusMessage askSecretService(const QDBusMessage& call)
{
    QDBusPendingCallWatcher reply(QDBusConnection::sessionBus().asyncCall(call, kLockedReplyMsecs));
    QEventLoop loop;
    QObject::connect(&reply, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!reply.isFinished())
        loop.exec();
    return reply.isFinished() ? reply.reply() : QDBusMessage();
}

QDBusMessage propertyOf(const QString& object, const QString& interface, const QString& property)
{
    QDBusMessage get = QDBusMessage::createMethodCall(QLatin1String(kSecretServiceName), object,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << property;
    return askSecretService(get);
}

// The default collection's "Locked" property, or an error reply; an
// invalid message when the thread ended meanwhile.
QDBusMessage defaultCollectionLockedReply()
{
    return propertyOf(QLatin1String(kDefaultCollection), QStringLiteral("org.freedesktop.Secret.Collection"),
                      QStringLiteral("Locked"));
}

// Text attributes as the Secret Service takes and gives them (a{ss}).
QDBusArgument attributesArgument(const QMap<QString, QString>& attributes)
{
    QDBusArgument argument;
    argument.beginMap(QVariant::String, QVariant::String);
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it) {
        argument.beginMapEntry();
        argument << it.key() << it.value();
        argument.endMapEntry();
    }
    argument.endMap();
    return argument;
}

QMap<QString, QString> attributesOf(const QDBusArgument& argument)
{
    QMap<QString, QString> attributes;
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QString value;
        argument.beginMapEntry();
        argument >> key >> value;
        argument.endMapEntry();
        attributes.insert(key, value);
    }
    argument.endMap();
    return attributes;
}

QList<QDBusObjectPath> pathsOf(const QVariant& value)
{
    QList<QDBusObjectPath> paths;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusObjectPath path;
        argument >> path;
        paths << path;
    }
    argument.endArray();
    return paths;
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

QByteArray secretsText(const QMap<QString, QByteArray>& secrets)
{
    QByteArray content;
    for (auto it = secrets.constBegin(); it != secrets.constEnd(); ++it)
        content += it.key().toUtf8() + '=' + it.value().toBase64() + '\n';
    return content;
}

using Descriptor = QbvOwnFiles::Descriptor;

// The user's own regular file name in folder (AT_FDCWD for a path), up
// to a bound, made readable by the user alone; false for anything else of
// that name, which is not waited for (a FIFO) nor read, why then saying
// what is there (empty when nothing is).
bool readOwnFile(int folder, const QByteArray& name, QByteArray* content, QString* why = nullptr)
{
    QString found;
    const Descriptor file(QbvOwnFiles::openFile(folder, name, &found));
    struct stat status {};
    if (file.fd() < 0) {
        if (why)
            *why = errno == ENOENT ? QString() : found;
        return false;
    }
    // The file holds two entries: one far larger is not it.
    if (::fstat(file.fd(), &status) != 0 || status.st_size > kMaxSecretsBytes) {
        if (why)
            *why = QCoreApplication::translate("CSecretStore", "文件超过 %1 字节").arg(kMaxSecretsBytes);
        return false;
    }
    // A copy that others could read is closed to them at once.
    if ((status.st_mode & 077) != 0)
        ::fchmod(file.fd(), 0600);
    content->resize(static_cast<int>(status.st_size));
    qint64 done = 0;
    while (done < content->size()) {
        const ssize_t got = ::read(file.fd(), content->data() + done, static_cast<size_t>(content->size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    content->resize(static_cast<int>(done));
    return true;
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

QString CSecretStore::secretServiceName()
{
    return QLatin1String(kSecretServiceName);
}

QString CSecretStore::secretServiceOwner()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return QString();
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(QLatin1String(kSecretServiceName));
    return owner.isValid() ? owner.value() : QString();
}

void CSecretStore::forgetKeychainSession()
{
    // The keychain talks to the Secret Service through libsecret's shared
    // service object, which holds the session; where the keychain has no
    // libsecret there is nothing of it to drop.
    using Disconnect = void (*)();
    static const auto disconnect =
        reinterpret_cast<Disconnect>(QLibrary::resolve(QStringLiteral("secret-1"), 0, "secret_service_disconnect"));
    if (disconnect)
        disconnect();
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

CSecretStore::Place CSecretStore::filePlace()
{
    switch (keyring()) {
    case Keyring::Missing:
        return Place::FileNoKeyring;
    case Keyring::Silent:
        return Place::FileSilent;
    default:
        return Place::FileRefused;
    }
}

bool CSecretStore::write(const QString& name, const QString& secret, Place* place, QString* why)
{
    const Keyring state = keyring();
    Place where = secret.isEmpty() ? Place::Nowhere : Place::Keyring;
    bool stored = false;
    if (state != Keyring::Missing && state != Keyring::Silent && writeKeychain(name, secret)) {
        // No copy stays behind in the file, where it would be read first.
        stored = writeFile(name, QString(), why);
    } else if (secret.isEmpty() && state != Keyring::Missing) {
        // The keyring did not take the removal and may still hold the
        // secret: it is removed from there once the keyring is open.
        stored = writeFile(name, QString(), why, true);
        where = Place::LeavingKeyring;
    } else {
        stored = writeFile(name, secret, why);
        if (!secret.isEmpty())
            where = filePlace();
    }
    if (place)
        *place = stored ? where : Place::Nowhere;
    return stored;
}

QString CSecretStore::read(const QString& name, Access* access, Place* place)
{
    return readSecret(name, true, access, place);
}

QString CSecretStore::readFromOpenKeyring(const QString& name, Access* access, Place* place)
{
    return readSecret(name, false, access, place);
}

QString CSecretStore::readSecret(const QString& name, bool mayUnlock, Access* access, Place* place)
{
    Access how = Access::Read;
    Place where = Place::Nowhere;
    // A copy in the file is the newest one: a write to the keyring removes
    // it. So is a removal the keyring has not taken yet.
    const QMap<QString, QByteArray> kept = fileSecrets();
    QString secret = QString::fromUtf8(kept.value(name));
    if (!secret.isEmpty()) {
        where = Place::File;
    } else if (kept.contains(name)) {
        where = Place::LeavingKeyring;
    } else {
        const Keyring state = keyring();
        bool failed = false;
        if (state == Keyring::Missing)
            how = Access::NoKeyring;
        else if (state == Keyring::Silent || (!mayUnlock && state != Keyring::Open) ||
                 (!readKeychain(name, &secret, &failed) && failed))
            how = Access::KeptBack;
        else if (!secret.isEmpty())
            where = Place::Keyring;
        // What lies in the file's place may hide it: that is what the
        // operator can see and mend. A keyring that kept it back may have it.
        if (secret.isEmpty() && how != Access::KeptBack && !m_fileProblem.isEmpty())
            how = Access::FileUnreadable;
    }
    if (access)
        *access = how;
    if (place)
        *place = where;
    return secret;
}

QString CSecretStore::readBinding(const QString& name, const QStringList& earlier, bool mayUnlock, Access* access,
                                  Place* place)
{
    const QString secret = readSecret(name, mayUnlock, access, place);
    if (!secret.isEmpty() || *place == Place::LeavingKeyring)
        return secret;
    for (const QString& earlierName : earlier) {
        Access how = Access::Read;
        Place where = Place::Nowhere;
        const QString kept = readSecret(earlierName, mayUnlock, &how, &where);
        if (!kept.isEmpty()) {
            *access = how;
            *place = where;
            // Kept under the earlier name until it is in place under the new one.
            Place bound = Place::Nowhere;
            if (write(name, kept, &bound)) {
                *place = bound;
                write(earlierName, QString());
            }
            return kept;
        }
    }
    // With no keyring to ask, one that the file keeps under another name of
    // the same first word (another destination of the channel) says that
    // none was kept under this one.
    if (*access == Access::NoKeyring) {
        const QString channel = name.section(QLatin1Char(' '), 0, 0);
        const QStringList names = fileSecrets().keys();
        if (std::any_of(names.cbegin(), names.cend(), [&](const QString& other) {
                return other != name && other.section(QLatin1Char(' '), 0, 0) == channel;
            }))
            *access = Access::Read;
    }
    return secret;
}

bool CSecretStore::moveIntoKeyring(const QString& name, Place* place)
{
    const QMap<QString, QByteArray> kept = fileSecrets();
    if (!kept.contains(name))
        return false;
    // An empty one is a removal.
    const QString secret = QString::fromUtf8(kept.value(name));
    if (keyring() == Keyring::Open && writeKeychain(name, secret) && writeFile(name, QString()))
        *place = secret.isEmpty() ? Place::Nowhere : Place::Keyring;
    else
        *place = secret.isEmpty() ? Place::LeavingKeyring : filePlace();
    return true;
}

QList<CSecretStore::KeyringItem> CSecretStore::keyringItems(const QString& prefix, bool* answered)
{
    *answered = false;
    if (aborted())
        return {};
    // Every item of the keychain's service, locked ones too: their
    // attributes are no secret.
    QDBusMessage search =
        QDBusMessage::createMethodCall(QLatin1String(kSecretServiceName), QLatin1String(kServicePath),
                                       QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    search << QVariant::fromValue(attributesArgument({{QStringLiteral("server"), QLatin1String(kService)}}));
    const QDBusMessage found = askSecretService(search);
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() != 2)
        return {};
    QList<KeyringItem> items;
    for (int locked = 0; locked < 2; ++locked) {
        for (const QDBusObjectPath& item : pathsOf(found.arguments().at(locked))) {
            const QDBusMessage attributes =
                propertyOf(item.path(), QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Attributes"));
            if (attributes.type() != QDBusMessage::ReplyMessage)
                return {};
            const QString name =
                attributesOf(attributes.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>())
                    .value(QStringLiteral("user"));
            if (name.startsWith(prefix))
                items << KeyringItem{item, name, locked == 1};
        }
    }
    *answered = true;
    return items;
}

void CSecretStore::unlockKeyring(const QList<QDBusObjectPath>& items)
{
    QDBusMessage unlock =
        QDBusMessage::createMethodCall(QLatin1String(kSecretServiceName), QLatin1String(kServicePath),
                                       QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Unlock"));
    unlock << QVariant::fromValue(items);
    const QDBusMessage asked = askSecretService(unlock);
    const QString prompt = asked.arguments().value(1).value<QDBusObjectPath>().path();
    if (asked.type() != QDBusMessage::ReplyMessage || prompt.isEmpty() || prompt == QLatin1String("/") || aborted())
        return;
    // The keyring asks the operator for its password: answered, dismissed
    // or left, the removal goes on with what it then may remove.
    QDBusConnection bus = QDBusConnection::sessionBus();
    QEventLoop loop;
    const QString service = QLatin1String(kSecretServiceName);
    const QString interface = QStringLiteral("org.freedesktop.Secret.Prompt");
    bus.connect(service, prompt, interface, QStringLiteral("Completed"), &loop, SLOT(quit()));
    QDBusMessage show = QDBusMessage::createMethodCall(service, prompt, interface, QStringLiteral("Prompt"));
    show << QString();
    if (askSecretService(show).type() == QDBusMessage::ReplyMessage) {
        QTimer::singleShot(kKeychainTimeoutMsecs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    bus.disconnect(service, prompt, interface, QStringLiteral("Completed"), &loop, SLOT(quit()));
}

bool CSecretStore::removeFromKeyring(const QString& prefix, QString* why)
{
    const Keyring state = keyring();
    if (state == Keyring::Missing)
        return true;
    bool answered = false;
    if (state != Keyring::Silent) {
        const QList<KeyringItem> items = keyringItems(prefix, &answered);
        QList<QDBusObjectPath> locked;
        QStringList names;
        for (const KeyringItem& item : items) {
            if (item.locked)
                locked << item.path;
            if (!names.contains(item.name))
                names << item.name;
        }
        // The operator asked for this: a locked keyring is asked to unlock.
        if (!locked.isEmpty())
            unlockKeyring(locked);
        for (const QString& name : qAsConst(names))
            writeKeychain(name, QString());
        const QList<KeyringItem> left = answered ? keyringItems(prefix, &answered) : items;
        if (answered && left.isEmpty())
            return true;
        if (answered)
            qCWarning(scheduleLog) << "CSecretStore: the secret store kept" << left.size() << "of" << items.size();
    }
    if (!answered)
        qCWarning(scheduleLog) << "CSecretStore: the secret store did not answer for the removal";
    if (why)
        *why = answered ? QCoreApplication::translate("CSecretStore", "密钥环已锁定或拒绝删除")
                        : QCoreApplication::translate("CSecretStore", "密钥环没有应答");
    return false;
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

bool CSecretStore::writeFile(const QString& name, const QString& secret, QString* why, bool removalPending)
{
    QMap<QString, QByteArray> secrets = fileSecrets();
    const bool had = secrets.contains(name);
    const bool removed = secret.isEmpty() && !removalPending;
    if (removed)
        secrets.remove(name);
    else
        secrets.insert(name, secret.toUtf8());
    if (!had && removed)
        return true;
    const QFileInfo file(m_fallbackFile);
    QString folderRefused;
    const Descriptor folder(QbvOwnFiles::openFolder(file.absolutePath(), true, &folderRefused));
    QString notWritten;
    if (folder.fd() >= 0 &&
        QbvOwnFiles::replaceFile(folder.fd(), QFile::encodeName(file.fileName()), secretsText(secrets), &notWritten))
        return true;
    qCWarning(scheduleLog) << "CSecretStore: cannot write" << m_fallbackFile << folderRefused << notWritten;
    if (why)
        *why = folder.fd() < 0 ? folderRefused
                               : QCoreApplication::translate("CSecretStore", "无法写入“%1”：%2").arg(m_fallbackFile, notWritten);
    return false;
}

QMap<QString, QByteArray> CSecretStore::fileSecrets()
{
    moveEarlierFile();
    const QFileInfo file(m_fallbackFile);
    QString why;
    m_aboveRefused = false;
    const Descriptor folder(QbvOwnFiles::openFolder(file.absolutePath(), false, &why));
    QByteArray content;
    if (folder.fd() >= 0 && readOwnFile(folder.fd(), QFile::encodeName(file.fileName()), &content, &why)) {
        m_fileProblem.clear();
        return parseSecrets(content);
    }
    m_fileProblem = folder.fd() >= 0 ? why : folderProblem(why);
    if (!m_fileProblem.isEmpty())
        tellFileProblem();
    return {};
}

QString CSecretStore::fileProblem()
{
    fileSecrets();
    return m_fileProblem;
}

// The file's folder was refused, why saying what lies there: nothing is
// no problem (the folder is made when a password is written). One above
// it that is refused was told at the start.
QString CSecretStore::folderProblem(const QString& why)
{
    const Descriptor file(QbvOwnFiles::openFile(AT_FDCWD, QFile::encodeName(m_fallbackFile)));
    if (file.fd() < 0 && errno == ENOENT)
        return QString();
    const QFileInfo folder(QFileInfo(m_fallbackFile).absolutePath());
    const Descriptor above(QbvOwnFiles::openFolder(folder.absolutePath(), false));
    m_aboveRefused = above.fd() < 0;
    return why;
}

// Named to the operator once per process for each thing found, as
// settings files are, whichever store met it.
void CSecretStore::tellFileProblem()
{
    static QMutex mutex;
    static QSet<QString> told;
    const QString notice = QCoreApplication::translate("CSecretStore", "保存发送密码的文件“%1”未读取：%2。")
                               .arg(QDir::toNativeSeparators(m_fallbackFile), m_fileProblem);
    {
        QMutexLocker lock(&mutex);
        if (told.contains(notice))
            return;
        told.insert(notice);
    }
    qCWarning(scheduleLog).noquote() << "CSecretStore:" << m_fallbackFile << "is not read:" << m_fileProblem;
    if (!m_aboveRefused)
        QbvSettingsNotices::instance()->post(notice);
}

// Earlier versions kept the file in the settings folder, which others may
// be able to write to. The user's own regular file there moves in: it is
// the newer copy, as an earlier version ran last. Anything else of its
// name is not read, and goes, as does what a save of theirs left aside.
void CSecretStore::moveEarlierFile()
{
    const QFileInfo file(m_fallbackFile);
    const QByteArray earlier =
        QFile::encodeName(QFileInfo(file.absolutePath()).absolutePath() + QLatin1Char('/') + file.fileName());
    struct stat status {};
    if (::lstat(earlier.constData(), &status) != 0)
        return;
    QByteArray content;
    const QMap<QString, QByteArray> moved =
        readOwnFile(AT_FDCWD, earlier, &content) ? parseSecrets(content) : QMap<QString, QByteArray>();
    if (!moved.isEmpty()) {
        const Descriptor folder(QbvOwnFiles::openFolder(file.absolutePath(), true));
        QByteArray current;
        QMap<QString, QByteArray> secrets;
        if (folder.fd() >= 0 && readOwnFile(folder.fd(), QFile::encodeName(file.fileName()), &current))
            secrets = parseSecrets(current);
        for (auto it = moved.constBegin(); it != moved.constEnd(); ++it)
            secrets.insert(it.key(), it.value());
        // Kept where it is until it is in place.
        if (folder.fd() < 0 || !QbvOwnFiles::replaceFile(folder.fd(), QFile::encodeName(file.fileName()), secretsText(secrets))) {
            qCWarning(scheduleLog) << "CSecretStore: cannot move" << QFile::decodeName(earlier) << "into its folder";
            return;
        }
    }
    ::unlink(earlier.constData());
    ::unlink((earlier + ".new").constData());
}
