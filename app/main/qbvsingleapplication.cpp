#include "qbvsingleapplication.h"

#include "LoggingCategories.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

#include <utility>

namespace {

// Messages are short words; a peer that sends more is cut off.
constexpr qint64 kMaxMessageBytes = 256;
constexpr int kReceiveTimeoutMs = 5000;
// How often a launch looks whether an ending instance let go of the lock.
constexpr unsigned long kEndingPollMs = 50;
// How long a running instance may take to answer: its event loop is held at
// most by a stop's settle, about a second on a loaded machine.
constexpr int kAnswerWaitMs = 1500;
// What an instance answers to each message line it read.
const char kAnswer[] = "ok\n";

// One identity per program file, as two instances of different
// installations are different programs.
QString instanceName()
{
    const QByteArray path = QCoreApplication::applicationFilePath().toUtf8();
    const QByteArray hash = QCryptographicHash::hash(path, QCryptographicHash::Sha1).toHex().left(16);
    return QStringLiteral("TORVA-") + QString::fromLatin1(hash);
}

} // namespace

QbvSingleApplication::QbvSingleApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // The runtime folder belongs to the user alone (mode 0700); should it be
    // unusable, the user's cache folder stands in, never a shared one.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/TORVA");
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QDir runtime(folder);
    const QString name = instanceName();
    m_lockPath = runtime.absoluteFilePath(name + QStringLiteral(".lock"));
    m_socketPath = runtime.absoluteFilePath(name + QStringLiteral(".socket"));
}

QbvSingleApplication::~QbvSingleApplication()
{
    delete m_server;
    delete m_lock;
}

bool QbvSingleApplication::isRunning()
{
    if (m_ownsInstance)
        return false;
    if (!m_lock) {
        m_lock = new QLockFile(m_lockPath);
        // Only a lock whose process is gone counts as stale, however old.
        m_lock->setStaleLockTime(0);
    }
    if (!m_lock->tryLock(0))
        return true;
    m_ownsInstance = true;
    return false;
}

void QbvSingleApplication::listenWhenRunning()
{
    // Until then a launch finds nobody listening and waits, as for an
    // instance that ends.
    QMetaObject::invokeMethod(this, &QbvSingleApplication::listen, Qt::QueuedConnection);
}

bool QbvSingleApplication::instanceRuns(qint64 pid)
{
    if (!isRunning())
        return false;
    // Another took the lock after it; an unreadable lock is one being made.
    const qint64 holder = otherInstanceId();
    return pid <= 0 || holder <= 0 || holder == pid;
}

void QbvSingleApplication::listen()
{
    if (!m_ownsInstance || m_ending || m_server)
        return;
    // We hold the lock: a socket file left by a crashed instance is ours.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &QbvSingleApplication::receiveConnection);
    m_server->listen(m_socketPath);
}

void QbvSingleApplication::endBegins()
{
    // Removes the socket: a launch finds nobody to hand itself to.
    m_ending = true;
    delete m_server;
    m_server = nullptr;
}

void QbvSingleApplication::releaseInstance()
{
    endBegins();
    delete m_lock;
    m_lock = nullptr;
    m_ownsInstance = false;
}

QbvSingleApplication::OtherInstance QbvSingleApplication::waitForEndingInstance(int timeoutMs)
{
    if (m_ownsInstance)
        return OtherInstance::None;
    QLockFile probe(m_lockPath);
    probe.setStaleLockTime(0);
    const QDeadlineTimer deadline(timeoutMs);
    bool told = false;
    while (!probe.tryLock(0)) {
        // An empty message asks only for the answer. Nobody listens on an
        // instance that ends, nor on one that has just taken the lock and
        // listens once its event loop runs; one that listens and does not
        // answer is stopped or hung, and waiting would not change that.
        switch (deliver(QString(), kAnswerWaitMs)) {
        case Delivery::Answered:
            return OtherInstance::Answers;
        case Delivery::NoAnswer:
            return OtherInstance::NotAnswering;
        case Delivery::NobodyListens:
            break;
        }
        if (deadline.hasExpired())
            return OtherInstance::Ending;
        if (!std::exchange(told, true))
            qCInfo(programLog) << "another instance holds the lock and takes no message (it ends): this launch waits for it";
        QThread::msleep(kEndingPollMs);
    }
    probe.unlock();
    return OtherInstance::None;
}

qint64 QbvSingleApplication::otherInstanceId() const
{
    qint64 pid = 0;
    QString host;
    QString application;
    return QLockFile(m_lockPath).getLockInfo(&pid, &host, &application) ? pid : 0;
}

bool QbvSingleApplication::sendMessage(const QString& message, int timeoutMs)
{
    return deliver(message, timeoutMs) == Delivery::Answered;
}

QbvSingleApplication::Delivery QbvSingleApplication::deliver(const QString& message, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    const auto left = [&deadline] { return int(deadline.remainingTime()); };
    // Only a wait that ran out is no answer: a socket that is gone, refused
    // or closed unanswered belongs to an instance that ends.
    const auto failed = [&deadline] { return deadline.hasExpired() ? Delivery::NoAnswer : Delivery::NobodyListens; };
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(left()))
        return failed();
    socket.write(message.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(left()))
        return failed();
    // Delivered once the instance answers: one that does not run its event
    // loop (stopped, hung, or just past its loop's end) takes the
    // connection but never reads it.
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(left()))
        answer += socket.read(kMaxMessageBytes);
    if (!answer.startsWith(kAnswer))
        return failed();
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(left());
    return Delivery::Answered;
}

void QbvSingleApplication::setActivationWindow(QWidget* window, bool activateOnMessage)
{
    m_window = window;
    disconnect(this, &QbvSingleApplication::messageReceived, this, &QbvSingleApplication::activateWindow);
    if (activateOnMessage)
        connect(this, &QbvSingleApplication::messageReceived, this, &QbvSingleApplication::activateWindow);
}

void QbvSingleApplication::receiveConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        QPointer<QLocalSocket> peer(socket);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Read one line; the peer gets a bounded time and size.
        QByteArray line;
        while (peer && !line.contains('\n') && line.size() < kMaxMessageBytes) {
            if (!peer->bytesAvailable() && !peer->waitForReadyRead(kReceiveTimeoutMs))
                break;
            line += peer->read(kMaxMessageBytes - line.size());
        }
        const int end = line.indexOf('\n');
        if (peer) {
            if (end >= 0) {
                peer->write(kAnswer);
                peer->flush();
            }
            peer->disconnectFromServer();
        }
        if (end <= 0)
            continue;
        const QString message = QString::fromUtf8(line.left(end));
        qCDebug(programLog) << "message received:" << message;
        emit messageReceived(message);
    }
}

void QbvSingleApplication::activateWindow()
{
    if (!m_window)
        return;
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->raise();
    m_window->activateWindow();
}
