// The program's own folders are the operator's alone whatever the umask
// and whatever another local user put in their place: made 0700, closed to
// others when found open, and what is not the operator's folder removed,
// or, when it cannot be, refused saying why.
#include "qbvownfiles.h"
#include "../../support/other_user.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using torvatest::kOtherUser;
using torvatest::ownerAndMode;

class TestOwnFiles : public QObject {
    Q_OBJECT
private slots:
    void folderIsTheOperatorsAlone_data();
    void folderIsTheOperatorsAlone();
};

void TestOwnFiles::folderIsTheOperatorsAlone_data()
{
    QTest::addColumn<QString>("found");
    QTest::addColumn<bool>("made");
    QTest::newRow("missing, with the folders above, under umask 000") << "missing" << true;
    QTest::newRow("left open to everyone") << "open" << true;
    QTest::newRow("a link in its place") << "link" << true;
    QTest::newRow("a file in its place") << "file" << true;
    QTest::newRow("another user's empty folder in its place") << "empty folder" << true;
    QTest::newRow("another user's folder with a file in its place") << "full folder" << false;
}

void TestOwnFiles::folderIsTheOperatorsAlone()
{
    QFETCH(QString, found);
    QFETCH(bool, made);
    if (found.endsWith(QLatin1String("folder")) && ::geteuid() != 0)
        QSKIP("needs root: a folder of another user");
    QTemporaryDir top;
    const uid_t me = ::geteuid();
    const QString above = top.filePath(QStringLiteral("Brimvale"));
    const QString folder = above + QStringLiteral("/TORVA");
    const QString elsewhere = top.filePath(QStringLiteral("elsewhere"));
    const mode_t umaskBefore = ::umask(0);
    QVERIFY(QDir().mkpath(elsewhere));
    if (found != QLatin1String("missing"))
        QVERIFY(QDir().mkpath(above));
    if (found == QLatin1String("open")) {
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(folder + QStringLiteral(" was open to others (mode 0777): closed to them "
                                                                "(mode 0700)")));
    } else if (found == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, folder));
    } else if (found == QLatin1String("file")) {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (found.endsWith(QLatin1String("folder"))) {
        QVERIFY(QDir().mkpath(folder));
        if (found == QLatin1String("full folder")) {
            QFile file(folder + QStringLiteral("/sendReport.ini"));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(torvatest::giveToOtherUser(folder, 0777));
    }

    QString why;
    const QbvOwnFiles::Descriptor opened(QbvOwnFiles::openFolder(folder, true, &why));
    ::umask(umaskBefore);
    if (!made) {
        QCOMPARE(opened.fd(), -1);
        QCOMPARE(why, QStringLiteral("“%1”是其他用户的文件夹，其中有文件，无法移除").arg(folder));
        QCOMPARE(ownerAndMode(folder), QStringLiteral("%1:777 folder").arg(kOtherUser));
        return;
    }
    QVERIFY(opened.fd() >= 0);
    QCOMPARE(why, QString());
    QCOMPARE(ownerAndMode(folder), QStringLiteral("%1:700 folder").arg(me));
    if (found == QLatin1String("missing"))
        QCOMPARE(ownerAndMode(above), QStringLiteral("%1:700 folder").arg(me));
    // What a link led to is left as it was.
    QCOMPARE(ownerAndMode(elsewhere), QStringLiteral("%1:777 folder").arg(me));
}

QTEST_GUILESS_MAIN(TestOwnFiles)
#include "test_ownfiles.moc"
