// The damages that a settings file meets, for the tests of every owner of
// one: each turns the bytes of a good file, as its owner wrote it, into a
// damaged one, or puts a folder in its place. A test runs its owner's
// loading over a table of them and compares what was loaded with what the
// damaged file still held.
#pragma once

#include "noise_bytes.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QtTest>

namespace settingsdamage {

enum class Damage {
    // A line "[broken" at the end: everything before it still reads.
    BrokenLine,
    // Random bytes in place of the whole file: nothing reads.
    RandomBytes,
    // Cut in the middle of its last line's key, as a crash while writing
    // leaves it: every line before still reads. (A last line that lacks
    // only its line end is whole.)
    CutShort,
    // Whole, but for the line end of its last line, as some editors
    // leave a file: read as it is.
    NoLastLineEnd,
    // A folder in place of the file.
    FolderInPlace,
    // Every array claims 2147483647 entries.
    HugeCount,
    // The first value of a key replaced by a text of another type.
    OtherText,
};

// What the owner holds after loading the damaged file.
enum class Holds { Everything, Nothing, AllButThatValue };

struct Case {
    const char* name;
    Damage damage;
    Holds holds;
    // Kept aside under "<file>.damaged", and the operator told once.
    bool kept;
};

// Every damage, with what an owner holds afterwards.
inline QList<Case> cases()
{
    return {
        {"broken line", Damage::BrokenLine, Holds::Everything, true},
        {"random bytes", Damage::RandomBytes, Holds::Nothing, true},
        {"cut short", Damage::CutShort, Holds::Everything, true},
        {"no last line end", Damage::NoLastLineEnd, Holds::Everything, false},
        {"folder in its place", Damage::FolderInPlace, Holds::Nothing, true},
        {"huge count", Damage::HugeCount, Holds::Everything, true},
        {"value of another type", Damage::OtherText, Holds::AllButThatValue, false},
    };
}

// The key of a line "key=value", with its groups as the line has them.
inline QByteArray keyOf(const QByteArray& line)
{
    return line.left(line.indexOf('=')).trimmed();
}

// Whether a line's key is `key` or ends in it after a group ("9\\value").
inline bool isKey(const QByteArray& line, const QByteArray& key)
{
    const QByteArray own = keyOf(line);
    return own == key || own.endsWith('\\' + key);
}

// Writes good, damaged, at path. For OtherText the first line of `key`
// (its last part, or its last parts from a "\\") gets `text` as its value.
inline void write(const QString& path, const QByteArray& good, Damage damage, const QByteArray& key = QByteArray(),
                  const QByteArray& text = QByteArray())
{
    QFile::remove(path);
    if (damage == Damage::FolderInPlace) {
        QVERIFY(QDir().mkpath(path));
        return;
    }
    QByteArray bytes;
    switch (damage) {
    case Damage::BrokenLine:
        bytes = good + "[broken\n";
        break;
    case Damage::RandomBytes:
        bytes = noiseBytes(4096);
        break;
    case Damage::CutShort: {
        QVERIFY(good.endsWith('\n'));
        const int lastLine = good.lastIndexOf('\n', good.size() - 2) + 1;
        const int keyLength = good.indexOf('=', lastLine) - lastLine;
        QVERIFY(keyLength > 0);
        bytes = good.left(lastLine + qMax(1, keyLength / 2));
        break;
    }
    case Damage::NoLastLineEnd:
        bytes = good.endsWith('\n') ? good.left(good.size() - 1) : good;
        break;
    case Damage::HugeCount:
    case Damage::OtherText: {
        bool replaced = false;
        for (const QByteArray& line : good.split('\n')) {
            QByteArray out = line;
            if (damage == Damage::HugeCount && isKey(line, "size"))
                out = line.left(line.indexOf('=') + 1) + "2147483647";
            if (damage == Damage::OtherText && !replaced && isKey(line, key)) {
                out = line.left(line.indexOf('=') + 1) + text;
                replaced = true;
            }
            bytes += out + '\n';
        }
        bytes.chop(1);
        QVERIFY2(damage == Damage::HugeCount || replaced, key.constData());
        break;
    }
    case Damage::FolderInPlace:
        break;
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// The columns "damage", "holds" and "kept", a row per damage.
inline void addRows()
{
    QTest::addColumn<int>("damage");
    QTest::addColumn<int>("holds");
    QTest::addColumn<bool>("kept");
    for (const Case& each : cases())
        QTest::newRow(each.name) << int(each.damage) << int(each.holds) << each.kept;
}

// Removes what was kept of path, file or folder.
inline void removeKept(const QString& path)
{
    QDir(path + QStringLiteral(".damaged")).removeRecursively();
    QFile::remove(path + QStringLiteral(".damaged"));
}

inline QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every load of a damaged file returns well within this: a hang is what
// the bound catches, not speed, and five seconds were not a hang's bound
// beside the sanitizers on a loaded machine.
constexpr qint64 kPromptMs = 60000;

} // namespace settingsdamage
