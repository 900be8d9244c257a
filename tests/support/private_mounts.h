// For tests that need a full or a read-only volume: this process in a
// mount namespace of its own (mounts made in it vanish with the process),
// a small tmpfs, and a folder made read-only. Root only.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// main() of a Qt Test program with widgets whose tests mount: it enters
// the mount namespace while no thread exists yet, and keeps in the
// includer's g_privateMounts whether it could.
#define PRIVATE_MOUNTS_QTEST_MAIN(TestObject)                                                                          \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        g_privateMounts = privatemounts::enterMountNamespace();                                                       \
        QApplication app(argc, argv);                                                                                  \
        TestObject test;                                                                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }

namespace privatemounts {

// Call before any thread exists.
inline bool enterMountNamespace()
{
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0)
        return false;
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A tmpfs of `size` (mount's notation) on the folder; root in a private
// mount namespace only.
inline bool mountTmpfs(const QString& folder, const char* size)
{
    const QByteArray options = QByteArray("size=") + size;
    return mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
}

// Fills the volume of folder with one file, "filler", but for about
// leaveFree bytes; the filler's path.
inline QString fillUp(const QString& folder, qint64 leaveFree = 0)
{
    const QString path = folder + QStringLiteral("/filler");
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly))
        return path;
    const QByteArray page(4096, 'f');
    while (filler.write(page) == page.size() && filler.flush()) {
    }
    filler.close();
    if (leaveFree > 0)
        filler.resize(qMax<qint64>(0, filler.size() - leaveFree));
    return path;
}

// The folder read-only while it lives, as on a read-only volume: a
// read-only bind mount, since file modes do not stop root; root in a
// private mount namespace only.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder) : m_folder(QFile::encodeName(folder))
    {
        if (mount(m_folder.constData(), m_folder.constData(), nullptr, MS_BIND, nullptr) != 0)
            return;
        m_mounted = true;
        m_readOnly = mount(nullptr, m_folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    ~ReadOnlyFolder()
    {
        if (m_mounted)
            umount2(m_folder.constData(), MNT_DETACH);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool isReadOnly() const { return m_readOnly; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
    bool m_readOnly = false;
};

} // namespace privatemounts
