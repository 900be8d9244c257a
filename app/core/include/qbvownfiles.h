// What the program keeps in its own folders is the operator's alone:
// another local user must not be able to put a file there that the program
// then reads as its own, nor a pipe that holds it. Folders are made 0700
// whatever the umask and closed to others when found open; a file is taken
// only when it is the operator's own regular file, opened without waiting
// and never through a link. Each refusal says why, in the operator's words.
#pragma once

#include "qbvcore.h"

#include <QByteArray>
#include <QString>

class QBV_CORE_API QbvOwnFiles {
public:
    // Closes a descriptor when it goes.
    class Descriptor {
    public:
        explicit Descriptor(int fd) : m_fd(fd) {}
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        ~Descriptor();
        int fd() const { return m_fd; }

    private:
        int m_fd;
    };

    // The folder at path, opened, if it is the operator's own; taken back to
    // mode 0700 when others had rights on it, which is logged. With make,
    // a missing folder is made 0700 (and so are missing folders above it),
    // what lies in its place and is not the operator's folder (a link, a
    // file, another user's empty folder) is removed first, and the folder
    // above, when it is the operator's, is closed to others' writes, so that
    // nobody else can move the folder away. -1 when there is none that is
    // the operator's alone; why then says why.
    static int openFolder(const QString& path, bool make, QString* why = nullptr);

    // The operator's own regular file name in folder (AT_FDCWD for a path),
    // opened for reading without waiting (a pipe in its place is not waited
    // for) and never through a link. -1 for anything else, with errno
    // ENOENT when nothing is there; why says what is there.
    static int openFile(int folder, const QByteArray& name, QString* why = nullptr);

    // Why path cannot be written as the operator's own file: something else
    // lies there (a pipe, a link, a folder, another user's file). Empty when
    // it is the operator's own regular file, or nothing is there, in which
    // case, with newFileMode, an empty file is made with that mode. Never
    // waits.
    static QString refusalToWrite(const QString& path, int newFileMode = -1);

    // Copies the operator's own regular file at from to a new file to, as
    // QFile::copy does, without waiting for a pipe in its place. False for
    // anything else at from, and when to exists or cannot be written; why
    // then says why.
    static bool copyFile(const QString& from, const QString& to, QString* why = nullptr);
};
