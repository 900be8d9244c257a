#include "csendreportmanager.h"

#include "CoreInterfaces.h"
#include "LoggingCategories.h"
#include "cftpupload.h"
#include "csmtpclient.h"
#include "qbvdialogparts.h"
#include "qbvfileaction.h"
#include "qbvownfiles.h"
#include "qbvpluginmanager.h"
#include "qbvsettingsfile.h"
#include "qbvzip.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QSettings>
#include <QUrl>

#include <utility>

namespace {

const char kSettingsFile[] = "sendReport.ini";
// In a folder of its own, which is the user's alone whatever the umask.
const char kSecretsFile[] = "secrets/sendReport.secrets";
const char kGroup[] = "SendReport";
const char kMailPasswordKey[] = "mailPassword";
const char kFtpPasswordKey[] = "ftpPassword";
// Whether a password was saved: only then is one missing told.
const char kMailSavedKey[] = "mailSecretStored";
const char kFtpSavedKey[] = "ftpSecretStored";
const char kMailSecret[] = "sendReport/mailPassword";
const char kFtpSecret[] = "sendReport/ftpPassword";
// The digest of the CA file's certificates the mail password was given with.
const char kCaDigestKey[] = "caFileDigest";
constexpr int kStopMsecs = 5000;
// How often a password kept in the file is offered again to a keyring
// that did not answer or was locked.
constexpr int kMoveIntervalMsecs = 10000;

QString settingsPath(const char* name)
{
    auto* core = qbvFindPluginInterface<CoreGuiInterface>();
    return core ? core->settingsPath(name) : QString();
}

QString text(const char* source)
{
    return QCoreApplication::translate("CSendReportManager", source);
}

// Reads the keys of one group whatever the case of the names, as files
// written on other systems may spell them.
class CaselessGroup {
public:
    CaselessGroup(QbvSettingsFile& file, const QString& group) : m_file(file)
    {
        QSettings& settings = file.settings();
        QString found;
        for (const QString& name : settings.childGroups()) {
            if (name.compare(group, Qt::CaseInsensitive) == 0 && (found.isEmpty() || name == group))
                found = name;
        }
        if (found.isEmpty())
            return;
        // Written as an array without entries: a size it claims is checked.
        file.entries(found);
        settings.beginGroup(found);
        m_group = found;
        m_open = true;
        for (const QString& key : settings.childKeys())
            m_keys.insert(key.toLower(), key);
    }
    ~CaselessGroup()
    {
        if (m_open)
            m_file.settings().endGroup();
    }

    bool contains(const char* key) const { return m_keys.contains(QString::fromLatin1(key).toLower()); }
    // A missing key, or a stored value that does not parse, leaves value
    // as it is.
    template <class T>
    void read(const char* key, T* value) const
    {
        const QString stored = storedKey(key);
        if (!stored.isEmpty())
            m_file.read(stored, value);
    }
    // A port no connection can take is not taken either; 0 is none stored.
    void readPort(const char* key, int* port) const
    {
        int value = *port;
        read(key, &value);
        if (value == 0 || SendReportSettings::isPort(value))
            *port = value;
        else
            m_file.addProblem(text(QT_TRANSLATE_NOOP("CSendReportManager", "“%1”的值“%2”不是端口（1–65535），未采用"))
                                  .arg(m_group + QLatin1Char('/') + storedKey(key))
                                  .arg(value));
    }

private:
    QString storedKey(const char* key) const { return m_keys.value(QString::fromLatin1(key).toLower()); }

    QbvSettingsFile& m_file;
    QHash<QString, QString> m_keys;
    QString m_group;
    bool m_open = false;
};

bool copyFolderIfPresent(const QString& from, const QString& to)
{
    return !QFileInfo(from).isDir() || QbvFileAction().copyDirectoryFiles(from, to, true);
}

const char* const kSecrets[] = {kMailSecret, kFtpSecret};
// What every name of the channels' passwords begins with, earlier
// versions' too.
const char kSecretsPrefix[] = "sendReport/";

QString& passwordOf(SendReportSettings& settings, const QString& secret)
{
    return secret == QLatin1String(kMailSecret) ? settings.mailPassword : settings.ftpPassword;
}

const char* savedKeyOf(const QString& secret)
{
    return secret == QLatin1String(kMailSecret) ? kMailSavedKey : kFtpSavedKey;
}

QString secretOf(CSendReportManager::Password which)
{
    return QLatin1String(which == CSendReportManager::Password::Mail ? kMailSecret : kFtpSecret);
}

// Files of earlier versions do not say whether a password was saved: a
// channel was set up only with one.
bool channelSetUp(const SendReportSettings& settings, const QString& secret)
{
    return !(secret == QLatin1String(kMailSecret) ? settings.mailServer : settings.ftpServer).isEmpty();
}

// The connection a mail takes: encrypted from the start, after STARTTLS,
// or none.
const char* mailProtocol(int securityType)
{
    return securityType == 2 ? "smtps" : securityType == 3 ? "smtp" : "smtp+starttls";
}

// The server a connection reaches, however it is written: a host name
// whatever the case of its letters (as names are looked up), an IPv6
// address with or without its brackets. Anything else stays as written.
QString destinationServer(const QString& server)
{
    const bool bracketed = server.startsWith(QLatin1Char('[')) && server.endsWith(QLatin1Char(']'));
    const QHostAddress address(bracketed ? server.mid(1, server.size() - 2) : server);
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return address.toString();
    QString name = server;
    for (QChar& letter : name) {
        if (letter >= QLatin1Char('A') && letter <= QLatin1Char('Z'))
            letter = letter.toLower();
    }
    return name;
}

// The CA file decides which server a mail's password goes to over TLS;
// it counts for an encrypted connection only.
bool caFileCounts(const QString& secret, const SendReportSettings& settings)
{
    return secret == QLatin1String(kMailSecret) && settings.securityType != 3 && !settings.caFile.isEmpty();
}

// How a destination is named: as this version names it; as the version
// before named it (its CA file by the path alone); or as the one before
// that wrote it (the server as written, no CA file).
enum class Naming { Now, CaPathOnly, Before };

// The name a channel's password is kept under: the channel and the
// protocol, server, port and user it was given for, as keyrings keep
// network passwords, and for a mail the CA file its server must be
// signed by and the certificates it held, so that it is given to that
// destination only. Earlier versions kept it under the channel's name
// alone.
QString destinationSecret(const QString& secret, const SendReportSettings& settings, Naming naming = Naming::Now)
{
    const bool mail = secret == QLatin1String(kMailSecret);
    const QString server = mail ? settings.mailServer : settings.ftpServer;
    const QByteArray user = QUrl::toPercentEncoding(mail ? settings.sendAddr : settings.ftpUserName);
    const QByteArray host = QUrl::toPercentEncoding(naming == Naming::Before ? server : destinationServer(server));
    const quint16 port = mail ? settings.mailPortInUse() : settings.ftpPortInUse();
    QString name = secret + QLatin1Char(' ') + QLatin1String(mail ? mailProtocol(settings.securityType) : "ftp") +
                   QStringLiteral("://") + QString::fromLatin1(user + '@' + host + ':' + QByteArray::number(port));
    // Without one the name is the one the versions before gave, under
    // which their passwords are found. No "=" in a name: the file sets it
    // apart from the secret.
    if (naming != Naming::Before && caFileCounts(secret, settings))
        name += QStringLiteral(" ca:") + QString::fromLatin1(QUrl::toPercentEncoding(settings.caFile));
    if (naming == Naming::Now && caFileCounts(secret, settings))
        name += QStringLiteral(" sha256:") + settings.caDigest;
    return name;
}

// The CA file holds other certificates than those the mail password was
// given with; one that cannot be read now says nothing (a delivery names
// why it cannot be used).
bool caFileChanged(const SendReportSettings& settings, const QString& path, const QString& digest)
{
    return caFileCounts(QLatin1String(kMailSecret), settings) && !settings.caDigest.isEmpty() &&
           path == settings.caFile && !digest.isEmpty() && digest != settings.caDigest;
}

QString caFileDigest(const QString& path)
{
    QString digest;
    readCaFile(path, nullptr, &digest);
    return digest;
}

// The channel of a name that destinationSecret gave.
QString channelOf(const QString& stored)
{
    return stored.section(QLatin1Char(' '), 0, 0);
}

} // namespace

CSendReportManager* CSendReportManager::instance()
{
    // Cleared when the application object deletes it.
    static QPointer<CSendReportManager> manager;
    if (!manager)
        manager = new CSendReportManager(QCoreApplication::instance());
    return manager;
}

CSendReportManager::CSendReportManager(QObject* parent) : QObject(parent)
{
    initFtpUpload();
    m_thread = new CSendReportThread();
    m_secrets = new CSecretStoreThread();
    m_moveTimer.setInterval(kMoveIntervalMsecs);
    connect(&m_moveTimer, &QTimer::timeout, this, &CSendReportManager::moveIntoKeyring);
    m_secrets->watchKeyring(this, [this] { keyringCame(); });
    connect(m_thread->worker(), &CSendReportWorker::mailTest, this, &CSendReportManager::mailTest);
    connect(m_thread->worker(), &CSendReportWorker::deliveryFinished, this, &CSendReportManager::deliveryFinished);
    connect(QbvPluginManager::instance(), &QbvPluginManager::settingsRemoved, this,
            &CSendReportManager::removeKeptPasswords);
}

CSendReportManager::~CSendReportManager()
{
    // Its answers come to this object: it ends first, waiting for no
    // keyring.
    m_moveTimer.stop();
    m_secrets->stop();
    delete m_secrets;
    if (m_thread->stop(kStopMsecs))
        delete m_thread;
    else
        qCWarning(scheduleLog) << Q_FUNC_INFO << __LINE__ << "the send thread did not end: left running";
    // Deliveries cut short or never begun: their results will not come.
    for (const QString& zip : qAsConst(m_pendingPackages))
        removeReportPackage(zip);
}

void CSendReportManager::removeKeptPasswords()
{
    // Before the program ends, whose end waits for no keyring; the answer
    // comes to an object of this wait alone, which a system's end cuts
    // short.
    QObject waiting;
    QEventLoop loop;
    QString failure;
    bool answered = false;
    m_secrets->removeFromKeyring(secretsFile(), QLatin1String(kSecretsPrefix), &waiting,
                                 [&](const QString& why) {
                                     failure = why;
                                     answered = true;
                                     loop.quit();
                                 });
    if (!answered)
        loop.exec();
    if (answered && failure.isEmpty()) {
        qCInfo(scheduleLog) << "the delivery passwords are removed from the keyring";
        return;
    }
    if (!answered)
        failure = text(QT_TRANSLATE_NOOP("CSendReportManager", "程序结束"));
    qCWarning(scheduleLog).noquote() << "the delivery passwords may be left in the keyring:" << failure;
    qbvShowMessage(nullptr, QMessageBox::Warning, text(QT_TRANSLATE_NOOP("CSendReportManager", "错误")),
                   text(QT_TRANSLATE_NOOP("CSendReportManager", "报表发送的密码可能仍保存在密钥环中：%1。")).arg(failure));
}

QString CSendReportManager::settingsFile() const
{
    return settingsPath(kSettingsFile);
}

QString CSendReportManager::secretsFile() const
{
    return settingsPath(kSecretsFile);
}

void CSendReportManager::loadSettings()
{
    const QString path = settingsFile();
    if (path.isEmpty())
        return;
    SendReportSettings loaded;
    bool clearPasswords = false;
    bool trusted = true;
    QHash<QString, bool> saved;
    {
        QbvSettingsFile file(path, "UTF-8");
        {
            const CaselessGroup group(file, QLatin1String(kGroup));
            group.read("sendMailEnabled", &loaded.sendMailEnabled);
            group.read("mailServer", &loaded.mailServer);
            group.read("securityType", &loaded.securityType);
            group.readPort("mailPort", &loaded.mailPort);
            group.read("mailUserName", &loaded.mailUserName);
            group.read("sendAddr", &loaded.sendAddr);
            group.read("reserveAddrList", &loaded.reserveAddrList);
            group.read("caFile", &loaded.caFile);
            group.read(kCaDigestKey, &loaded.caDigest);
            group.read("sendFtpEnabled", &loaded.sendFtpEnabled);
            group.read("ftpServer", &loaded.ftpServer);
            group.readPort("ftpPort", &loaded.ftpPort);
            group.read("ftpUserName", &loaded.ftpUserName);
            group.read("uploadPosition", &loaded.uploadPosition);
            // Files of earlier versions hold the passwords in clear text.
            clearPasswords = group.contains(kMailPasswordKey) || group.contains(kFtpPasswordKey);
            // A file that had to be made anew may hold another user's
            // changes: its passwords are not given to its servers.
            trusted = !QbvOwnFiles::takeMadeAnew(path);
            if (trusted) {
                group.read(kMailPasswordKey, &loaded.mailPassword);
                group.read(kFtpPasswordKey, &loaded.ftpPassword);
            }
            for (const char* secret : kSecrets) {
                const QString name = QLatin1String(secret);
                bool value = !passwordOf(loaded, name).isEmpty() || channelSetUp(loaded, name);
                group.read(savedKeyOf(name), &value);
                saved.insert(name, value || !passwordOf(loaded, name).isEmpty());
            }
        }
        // Before the passwords are moved out: a damaged file is kept first.
        file.report();
    }
    m_settings = loaded;
    m_unreadSecrets.clear();
    m_savedSecrets.clear();
    m_places.clear();
    m_keptUnder.clear();
    m_earlierNames.clear();
    QStringList unread;
    // What earlier versions kept that is not bound to a destination that
    // another user may have set: it goes, and the operator is asked again.
    QStringList unbound;
    for (const char* secret : kSecrets) {
        const QString name = QLatin1String(secret);
        m_keptUnder.insert(name, destinationSecret(name, m_settings));
        // Earlier versions kept a password under the channel's name alone,
        // or under the destination with its server as written and without
        // a CA file. One that names no less than the destination is bound
        // beside any file; the rest only to a file trusted as it stood.
        // None names the certificates of a mail's CA file, which may have
        // changed since: such a mail's is bound to none, and asked for again.
        const QString before = destinationSecret(name, m_settings, Naming::Before);
        const bool renamed = before != m_keptUnder.value(name);
        const bool namesAll = !caFileCounts(name, m_settings);
        const bool caUnbound = !namesAll && m_settings.caDigest.isEmpty();
        if (!trusted || caUnbound) {
            unbound << name;
            if (renamed && !namesAll)
                unbound << before;
        }
        if (caUnbound)
            unbound << destinationSecret(name, m_settings, Naming::CaPathOnly);
        if (!saved.value(name))
            continue;
        m_savedSecrets.insert(name);
        if (caUnbound) {
            passwordOf(m_settings, name).clear();
            m_unreadSecrets.insert(name, Unread::CaFileNotBound);
            continue;
        }
        QStringList earlier;
        if (renamed && namesAll)
            earlier << before;
        if (trusted && namesAll)
            earlier << name;
        m_earlierNames.insert(name, earlier);
        if (passwordOf(m_settings, name).isEmpty()) {
            m_unreadSecrets.insert(name, Unread::Reading);
            unread << name;
        }
    }
    // Also with none to read: the file is looked at, and what lies in its
    // place is told.
    readSecrets(unread, false, {});
    bool removals = false;
    for (const char* secret : kSecrets) {
        const QString name = QLatin1String(secret);
        // One removed while the keyring did not take the removal, which an
        // earlier run noted in the file: removed from the keyring now.
        if (!saved.value(name)) {
            for (Naming naming : {Naming::Now, Naming::CaPathOnly, Naming::Before})
                m_places.insert(destinationSecret(name, m_settings, naming), Place::LeavingKeyring);
            m_places.insert(name, Place::LeavingKeyring);
            removals = true;
        }
    }
    if (!unbound.isEmpty())
        dropSecrets(unbound);
    if (removals) {
        followPlaces();
        moveIntoKeyring();
    }
    if (clearPasswords)
        saveSettings();
}

void CSendReportManager::readSecrets(const QStringList& names, bool openKeyringOnly, std::function<void()> then)
{
    const auto reading =
        openKeyringOnly ? CSecretStoreThread::Reading::OpenKeyringOnly : CSecretStoreThread::Reading::Any;
    QStringList stored;
    QHash<QString, QStringList> earlier;
    for (const QString& name : names) {
        stored << destinationSecret(name, m_settings);
        if (stored.last() == m_keptUnder.value(name) && !m_earlierNames.value(name).isEmpty())
            earlier.insert(stored.last(), m_earlierNames.value(name));
    }
    m_secrets->read(
        secretsFile(), stored, reading, this,
        [this, then](const QList<SecretRead>& reads) {
            takeSecrets(reads);
            if (then)
                then();
        },
        earlier);
}

void CSendReportManager::dropSecrets(const QStringList& names)
{
    QList<QPair<QString, QString>> removals;
    for (const QString& name : names)
        removals << qMakePair(name, QString());
    m_secrets->write(secretsFile(), removals, this, [this](const QList<SecretWrite>& writes) {
        for (const SecretWrite& write : writes) {
            if (write.place == Place::LeavingKeyring)
                m_places.insert(write.name, write.place);
            else
                m_places.remove(write.name);
        }
        followPlaces();
    });
}

void CSendReportManager::takeSecrets(const QList<SecretRead>& reads)
{
    // Only the file was looked at.
    if (reads.isEmpty())
        return;
    for (const SecretRead& read : reads) {
        m_places.insert(read.name, read.place);
        const QString channel = channelOf(read.name);
        QString& password = passwordOf(m_settings, channel);
        // Given since, read already, for a destination that is not the one
        // set now, or no longer kept for it (its CA file changed meanwhile).
        if (!m_unreadSecrets.contains(channel) || !password.isEmpty() ||
            read.name != destinationSecret(channel, m_settings) ||
            noneForDestination(m_unreadSecrets.value(channel)))
            continue;
        switch (read.access) {
        case CSecretStore::Access::Read:
            password = read.secret;
            if (password.isEmpty()) {
                m_unreadSecrets.insert(channel, Unread::NoneForDestination);
            } else if (channel == QLatin1String(kMailSecret) &&
                       caFileChanged(m_settings, m_settings.caFile, caFileDigest(m_settings.caFile))) {
                // Kept for certificates that the CA file no longer holds.
                password.clear();
                m_unreadSecrets.insert(channel, Unread::CaFileChanged);
            } else {
                m_unreadSecrets.remove(channel);
                m_earlierNames.remove(channel);
            }
            break;
        case CSecretStore::Access::KeptBack:
            m_unreadSecrets.insert(channel, Unread::KeptBack);
            break;
        case CSecretStore::Access::NoKeyring:
            m_unreadSecrets.insert(channel, Unread::NoKeyring);
            break;
        case CSecretStore::Access::FileUnreadable:
            m_unreadSecrets.insert(channel, Unread::FileUnreadable);
            m_secretsFileProblem = read.why;
            break;
        }
    }
    followPlaces();
    emit passwordsRead();
}

namespace {

// Kept in the file while a keyring may take it: the keyring was not asked
// yet, did not answer or was locked; or removed, and the keyring still has
// to take the removal.
bool offeredToKeyring(CSecretStore::Place place)
{
    return place == CSecretStore::Place::File || place == CSecretStore::Place::FileSilent ||
           place == CSecretStore::Place::FileRefused || place == CSecretStore::Place::LeavingKeyring;
}

// Kept in the file for a keyring, also for one that is not there yet.
bool awaitsKeyring(CSecretStore::Place place)
{
    return offeredToKeyring(place) || place == CSecretStore::Place::FileNoKeyring;
}

} // namespace

void CSendReportManager::followPlaces()
{
    bool offered = false;
    bool unasked = false;
    for (Place place : qAsConst(m_places)) {
        offered = offered || offeredToKeyring(place);
        unasked = unasked || place == Place::File;
    }
    if (!offered)
        m_moveTimer.stop();
    else if (!m_moveTimer.isActive())
        m_moveTimer.start();
    if (unasked)
        moveIntoKeyring();
}

void CSendReportManager::moveIntoKeyring()
{
    QStringList kept;
    for (auto it = m_places.constBegin(); it != m_places.constEnd(); ++it) {
        if (awaitsKeyring(it.value()))
            kept << it.key();
    }
    // A keyring that does not answer holds the last request a while.
    if (kept.isEmpty() || m_moveAsked)
        return;
    m_moveAsked = true;
    m_moveAgain = false;
    m_secrets->moveIntoKeyring(secretsFile(), kept, this, [this, kept](const QList<SecretWrite>& moves) {
        m_moveAsked = false;
        QStringList answered;
        for (const SecretWrite& move : moves) {
            m_places.insert(move.name, move.place);
            answered << move.name;
        }
        // A removal that the file does not note is not waited for.
        for (const QString& name : kept) {
            if (!answered.contains(name) && m_places.value(name) == Place::LeavingKeyring)
                m_places.remove(name);
        }
        followPlaces();
        emit passwordsRead();
        if (m_moveAgain)
            moveIntoKeyring();
    });
}

void CSendReportManager::keyringCame()
{
    m_moveAgain = m_moveAsked;
    moveIntoKeyring();
    readUnreadPasswords();
}

void CSendReportManager::readUnreadPasswords(std::function<void()> then)
{
    QStringList unread;
    for (auto it = m_unreadSecrets.constBegin(); it != m_unreadSecrets.constEnd(); ++it) {
        // None is kept for the destination: asking again gives none.
        if (passwordOf(m_settings, it.key()).isEmpty() && !noneForDestination(it.value()))
            unread << it.key();
    }
    if (!unread.isEmpty())
        readSecrets(unread, true, then);
    else if (then)
        then();
}

CSendReportManager::Unread CSendReportManager::passwordUnread(Password which) const
{
    const bool mail = which == Password::Mail;
    if (!(mail ? m_settings.mailPassword : m_settings.ftpPassword).isEmpty())
        return Unread::No;
    return m_unreadSecrets.value(secretOf(which), Unread::No);
}

CSendReportManager::Place CSendReportManager::passwordPlace(Password which) const
{
    const Place place = m_places.value(m_keptUnder.value(secretOf(which)), Place::Nowhere);
    return place == Place::LeavingKeyring ? Place::Nowhere : place;
}

bool CSendReportManager::takeCaFileRead(const QString& path, const QString& digest)
{
    if (!caFileChanged(m_settings, path, digest))
        return false;
    const QString mail = QLatin1String(kMailSecret);
    // One kept for this destination, read or still to be read, or given
    // by a test and not kept yet.
    if (!noneForDestination(m_unreadSecrets.value(mail)) &&
        (m_savedSecrets.contains(mail) || !m_settings.mailPassword.isEmpty())) {
        qCWarning(scheduleLog) << "the CA file" << path << "holds other certificates than the mail password was given with:"
                               << "it is asked for again";
        m_settings.mailPassword.clear();
        m_unreadSecrets.insert(mail, Unread::CaFileChanged);
        emit passwordsRead();
    }
    return true;
}

void CSendReportManager::followCaFile()
{
    if (caFileCounts(QLatin1String(kMailSecret), m_settings) && !m_settings.caDigest.isEmpty())
        takeCaFileRead(m_settings.caFile, caFileDigest(m_settings.caFile));
}

bool CSendReportManager::isKeptFor(Password which, const SendReportSettings& destination) const
{
    const QString secret = secretOf(which);
    return destinationSecret(secret, destination) == destinationSecret(secret, m_settings);
}

QString CSendReportManager::keptUnder(Password which) const
{
    return m_keptUnder.value(secretOf(which));
}

SendReportSettings CSendReportManager::jobSettings() const
{
    SendReportSettings settings = m_settings;
    settings.mailPasswordUnread = passwordUnread(Password::Mail);
    settings.ftpPasswordUnread = passwordUnread(Password::Ftp);
    settings.secretsFileProblem = m_secretsFileProblem;
    return settings;
}

void CSendReportManager::postJob(const QStringList& files)
{
    readUnreadPasswords([this, files] { m_thread->post(new CSendReportEvent(files, jobSettings())); });
}

void CSendReportManager::saveSettings()
{
    writeSettings([](const QString& failure, const Places&) {
        if (!failure.isEmpty())
            qbvShowUnaskedNotice(failure);
    });
}

void CSendReportManager::writeSettings(std::function<void(const QString& failure, const Places& written)> told)
{
    const QString failed = text(QT_TRANSLATE_NOOP("CSendReportManager", "发送配置信息保存失败："));
    const QString cannotWrite = failed + text(QT_TRANSLATE_NOOP("CSendReportManager", "无法写入"));
    const QString path = settingsFile();
    if (path.isEmpty()) {
        told(cannotWrite + QLatin1String(kSettingsFile), Places());
        return;
    }
    // Given, or saved and not read: kept either way.
    m_savedSecrets.clear();
    for (const char* secret : kSecrets) {
        const QString name = QLatin1String(secret);
        if (!passwordOf(m_settings, name).isEmpty() || m_unreadSecrets.contains(name))
            m_savedSecrets.insert(name);
    }
    // The file exists with mode 0600 before the settings class writes it,
    // and keeps that mode. Written again when a password could not be kept,
    // so that it never says one was.
    const auto writeFile = [this, path](QString* refusal) {
        QbvSettingsWriter writer(path, nullptr, 0600);
        *refusal = writer.refusal();
        if (!refusal->isEmpty())
            return false;
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QSettings& file = writer.settings();
        file.clear();
        file.beginWriteArray(QLatin1String(kGroup));
        file.setValue(QStringLiteral("sendMailEnabled"), m_settings.sendMailEnabled);
        file.setValue(QStringLiteral("mailServer"), m_settings.mailServer);
        file.setValue(QStringLiteral("securityType"), m_settings.securityType);
        file.setValue(QStringLiteral("mailPort"), m_settings.mailPort);
        file.setValue(QStringLiteral("mailUserName"), m_settings.mailUserName);
        file.setValue(QStringLiteral("sendAddr"), m_settings.sendAddr);
        file.setValue(QStringLiteral("reserveAddrList"), m_settings.reserveAddrList);
        file.setValue(QStringLiteral("caFile"), m_settings.caFile);
        file.setValue(QLatin1String(kCaDigestKey),
                      caFileCounts(QLatin1String(kMailSecret), m_settings) ? m_settings.caDigest : QString());
        file.setValue(QStringLiteral("sendFtpEnabled"), m_settings.sendFtpEnabled);
        file.setValue(QStringLiteral("ftpServer"), m_settings.ftpServer);
        file.setValue(QStringLiteral("ftpPort"), m_settings.ftpPort);
        file.setValue(QStringLiteral("ftpUserName"), m_settings.ftpUserName);
        file.setValue(QStringLiteral("uploadPosition"), m_settings.uploadPosition);
        for (const char* secret : kSecrets)
            file.setValue(QLatin1String(savedKeyOf(QLatin1String(secret))),
                          m_savedSecrets.contains(QLatin1String(secret)));
        file.endArray();
        file.sync();
        if (!QbvSettingsFile::written(file))
            return false;
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return true;
    };
    QString refusal;
    const bool written = writeFile(&refusal);
    if (!written)
        qCWarning(scheduleLog) << Q_FUNC_INFO << __LINE__ << "cannot write" << path << refusal;
    QList<QPair<QString, QString>> secrets;
    for (const char* secret : kSecrets) {
        const QString name = QLatin1String(secret);
        const QString& password = passwordOf(m_settings, name);
        // Empty only because it could not be read: the stored one stays.
        if (password.isEmpty() && m_unreadSecrets.contains(name))
            continue;
        // Given for another destination: the one kept for the earlier
        // destination goes.
        const QString stored = destinationSecret(name, m_settings);
        // Only once the settings name the new one: until then the saved
        // settings still name the earlier destination.
        if (written && !m_keptUnder.value(name).isEmpty() && m_keptUnder.value(name) != stored)
            secrets << qMakePair(m_keptUnder.value(name), QString());
        if (written)
            m_keptUnder.insert(name, stored);
        secrets << qMakePair(stored, password);
        m_unreadSecrets.remove(name);
        m_earlierNames.remove(name);
    }
    const QString failure = written ? QString()
                                    : cannotWrite + path + (refusal.isEmpty() ? QString() : QStringLiteral("：") + refusal);
    if (++m_savesUnderWay == 1)
        emit savingChanged(true);
    m_secrets->write(secretsFile(), secrets, this, [this, told, failure, failed, writeFile](const QList<SecretWrite>& writes) {
        bool stored = true;
        QString why;
        Places places;
        for (const SecretWrite& write : writes) {
            const QString channel = channelOf(write.name);
            stored = stored && write.stored;
            if (!write.stored && write.name == m_keptUnder.value(channel))
                m_savedSecrets.remove(channel);
            if (why.isEmpty())
                why = write.failure;
            m_places.insert(write.name, write.place);
            if (write.place != Place::Nowhere && write.place != Place::LeavingKeyring)
                places.insert(channel == QLatin1String(kMailSecret) ? Password::Mail : Password::Ftp, write.place);
        }
        followPlaces();
        if (--m_savesUnderWay == 0)
            emit savingChanged(false);
        emit passwordsRead();
        QString rewritten;
        if (failure.isEmpty() && !stored && !writeFile(&rewritten))
            qCWarning(scheduleLog) << "cannot note in the settings that a password was not kept" << rewritten;
        // Says what was kept and what was not: the settings and the
        // passwords go to different places.
        if (failure.isEmpty() && !stored)
            told(failed +
                     (why.isEmpty() ? text(QT_TRANSLATE_NOOP("CSendReportManager", "无法保存发送密码."))
                                    : text(QT_TRANSLATE_NOOP("CSendReportManager", "无法保存发送密码：%1.")).arg(why)) +
                     QLatin1Char('\n') + text(QT_TRANSLATE_NOOP("CSendReportManager", "其他发送设置已保存。")),
                 places);
        else if (!failure.isEmpty())
            told(failure + QLatin1Char('\n') +
                     text(QT_TRANSLATE_NOOP("CSendReportManager", "服务器、端口、用户名等发送设置未保存。")) +
                     (stored ? QString()
                             : why.isEmpty()
                                   ? text(QT_TRANSLATE_NOOP("CSendReportManager", "发送密码也未能保存。"))
                                   : text(QT_TRANSLATE_NOOP("CSendReportManager", "发送密码也未能保存：%1。")).arg(why)),
                 places);
        else
            told(failure, places);
    });
}

void CSendReportManager::setSecurityIndex(int index)
{
    if (index >= 0 && index <= 2)
        m_settings.securityType = index + 1;
}

void CSendReportManager::removeReportPackage(const QString& zipPath)
{
    const QFileInfo zip(zipPath);
    // Either part alone, too: packing that failed half way leaves one.
    if (zip.isFile())
        QFile::remove(zipPath);
    const QString folder = zip.absolutePath() + QLatin1Char('/') + zip.baseName();
    if (QFileInfo(folder).isDir())
        QbvFileAction().removeDirWithContent(folder);
}

bool CSendReportManager::postTest(const QString& type)
{
    if (isTestRunning(type))
        return false;
    postJob(QStringList{type});
    // The send thread skips a channel that is off and answers nothing.
    const bool channelOn = type == QLatin1String("MailTest")  ? m_settings.sendMailEnabled
                           : type == QLatin1String("FtpTest") ? m_settings.sendFtpEnabled
                                                              : false;
    if (channelOn) {
        m_runningTests.insert(type);
        emit testRunningChanged(type, true);
    }
    return true;
}

void CSendReportManager::sendReport(QString reportPath)
{
    const QFileInfo report(reportPath);
    if (!report.isFile()) {
        qCWarning(scheduleLog) << Q_FUNC_INFO << __LINE__ << "no report at" << reportPath;
        return;
    }
    if (!m_settings.sendMailEnabled && !m_settings.sendFtpEnabled) {
        qCDebug(scheduleLog) << Q_FUNC_INFO << __LINE__ << "delivery is off: the report stays where it is";
        return;
    }
    const QString folder = report.absolutePath() + QLatin1Char('/');
    const QString base = folder + report.baseName();
    const QString zip = base + QStringLiteral(".zip");
    // Packing again would write over the archive that a job may be
    // reading, and a failure would remove it.
    if (m_pendingPackages.contains(zip)) {
        qCDebug(scheduleLog) << Q_FUNC_INFO << __LINE__ << zip << "is still being delivered:" << reportPath
                             << "waits for it";
        m_waitingReports << reportPath;
        return;
    }
    const QString copy = base + QLatin1Char('/') + report.fileName();
    const QString charts = report.baseName() + QStringLiteral(" img");
    QFile::remove(copy);
    const bool packed = QDir().mkpath(base) && QFile::copy(report.absoluteFilePath(), copy) &&
                        copyFolderIfPresent(folder + QStringLiteral("images"), base + QStringLiteral("/images")) &&
                        copyFolderIfPresent(folder + charts, base + QLatin1Char('/') + charts) &&
                        QbvZip().Zip_PackFiles(base, zip) == 1;
    if (!packed) {
        qCWarning(scheduleLog) << Q_FUNC_INFO << __LINE__ << "cannot pack" << reportPath << "into" << zip;
        removeReportPackage(zip);
        qbvShowUnaskedNotice(text(QT_TRANSLATE_NOOP("CSendReportManager", "报表发送失败：无法打包报表")) +
                           QLatin1Char('\n') + reportPath);
        return;
    }
    m_pendingPackages << zip;
    postJob(QStringList{zip});
}

void CSendReportManager::mailTest(const QString& type, bool status, const QString& errCode)
{
    // Over before its result is shown: the box waits for the operator.
    if (m_runningTests.remove(type))
        emit testRunningChanged(type, false);
    QString message;
    if (type == QLatin1String("MailTest"))
        message =
            status ? text(QT_TRANSLATE_NOOP("CSendReportManager", "邮件发送测试成功."))
                   : text(QT_TRANSLATE_NOOP("CSendReportManager", "邮件发送测试失败.")) + QLatin1Char('\n') + errCode;
    else if (type == QLatin1String("FtpTest"))
        message = status
                      ? text(QT_TRANSLATE_NOOP("CSendReportManager", "FTP发送测试成功."))
                      : text(QT_TRANSLATE_NOOP("CSendReportManager", "FTP发送测试失败.")) + QLatin1Char('\n') + errCode;
    if (!message.isEmpty())
        qbvShowInformation(nullptr, message);
}

void CSendReportManager::deliveryFinished(const QStringList& files, bool done, const QStringList& failures)
{
    // Delivered or not, the package goes and the report stays; one that
    // a later job of the same report still needs stays for it.
    for (const QString& file : files) {
        if (m_pendingPackages.removeOne(file) && !m_pendingPackages.contains(file))
            removeReportPackage(file);
    }
    if (!done) {
        for (const QString& failure : failures)
            qCWarning(scheduleLog) << Q_FUNC_INFO << __LINE__ << files << failure;
        qbvShowUnaskedNotice(text(QT_TRANSLATE_NOOP("CSendReportManager", "报表发送失败.")) + QLatin1Char('\n') +
                           failures.join(QLatin1Char('\n')));
    }
    // In the order they came; one whose archive is sent again waits anew.
    for (const QString& report : std::exchange(m_waitingReports, QStringList()))
        sendReport(report);
    emit reportDelivered(files.value(0), done);
}
