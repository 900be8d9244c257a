// What the program keeps in its own folders is the operator's alone:
// another local user must not be able to put a file there that the program
// then reads as its own, nor a pipe that holds it. A file is trusted only
// when it and every folder on its path, up to the operator's home (up to
// the root folder for a path outside it), belong to the operator or root
// and cannot be written by others (a sticky folder that is not the
// operator's aside, and a group that holds the operator alone). A folder of
// the operator's own that is open is closed and told; a link the operator
// made is followed and its target judged the same way; anything else is
// refused with what was found, in the operator's words, and left where it
// is. Every path is walked and used by descriptor, name by name,
// so that nothing judged is swapped for a link before it is used. Nothing
// opened here waits for a pipe.
#pragma once

#include "qbvcore.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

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

    // Whose files the program's own are: the process's user (started
    // through sudo or pkexec, the user they name, whom the program became).
    static uid_t operatorUid();

    // The folder at path, opened, when its path passes the rule: made
    // 0700 when missing (so are missing folders above it), taken back to
    // 0700 when others had rights on it (its files are then made anew,
    // since others could have linked them), and every folder above it of
    // the operator's that others could write closed to them; each change
    // is logged and posted as a notice. -1 when it does not pass; why then
    // says which folder and why. Nothing is removed.
    static int openFolder(const QString& path, bool make, QString* why = nullptr);

    // What a read of a file may change: one of the program's own has the
    // operator's open folders on its path closed and is made anew when it
    // has more than one link (each told); a file the operator names, as
    // the mail's CA file, anywhere, is judged by the same rule and left as
    // it is: what would be changed is refused instead, but for a file with
    // more links in a folder of root's (not the operator), where only root
    // could have put its name.
    enum class Reading { Own, Named };

    // The operator's own regular file name in folder (AT_FDCWD for a path,
    // whose folders are then judged), opened for reading without waiting.
    // A link of the operator's is followed when its target passes; a file
    // with more than one link is made anew first (refused, when Named).
    // -1 for anything else, with errno ENOENT when nothing is there,
    // EACCES when a folder on the path is refused; why says what is there.
    static int openFile(int folder, const QByteArray& name, QString* why = nullptr, Reading reading = Reading::Own);

    // Why path cannot be written as the operator's own file: a folder on
    // its path is refused, or something else lies there (a pipe, a link
    // that is not the operator's or leads where the rule refuses, a folder,
    // another user's file). Empty when it may be written, or nothing is
    // there, in which case, with newFileMode, an empty file is made with
    // that mode. A lock file (followLinks false) is never a link. Never
    // waits.
    static QString refusalToWrite(const QString& path, int newFileMode = -1, bool followLinks = true);

    // The folder that holds the file at path (where the operator's link
    // leads), walked and judged as refusalToWrite judges it, missing
    // folders made (0700, the operator's), opened; name is the file's name
    // in it and real, when asked, its path. -1 when the rule refuses, with
    // why. What is then read, locked, made or renamed there goes through
    // the descriptor.
    static int openFileFolder(const QString& path, QByteArray* name, QString* why, QString* real = nullptr);

    // refusalToWrite for name in a folder opened by openFileFolder (path
    // is the file's, for what is told); a link is never followed.
    static QString refusalToWriteIn(int folder, const QByteArray& name, const QString& path, int newFileMode = -1);

    // Copies the operator's own regular file at from to a new file to, as
    // QFile::copy does, without waiting for a pipe in its place. False for
    // anything else at from, and when to exists or cannot be written; why
    // then says why.
    static bool copyFile(const QString& from, const QString& to, QString* why = nullptr);

    // Removes the folder at path with what it holds, when its path passes
    // the rule: by descriptor, name by name, a link as a link (never
    // followed), a folder in it only when it is the operator's own. False,
    // with why, when the folder is refused (nothing is removed then) or
    // something in it stays. Whatever became of it, nothing is made at or
    // below path again in this process: a writer that comes later (a
    // plug-in's save as it goes) is refused, as the operator asked that
    // nothing of it be kept.
    static bool removeFolder(const QString& path, QString* why = nullptr);

    // Writes content whole into a fresh file beside name in folder (made
    // exclusively, mode 0600, the operator's) and renames it into place.
    // False, with the system's reason, when the file cannot be made the
    // operator's alone (a volume that refuses or ignores modes) or written.
    static bool replaceFile(int folder, const QByteArray& name, const QByteArray& content, QString* why = nullptr);

    // This process made the file at path anew since the last ask (its
    // folder was open, or it had other links): what it holds may be
    // another user's, not as the operator left it.
    static bool takeMadeAnew(const QString& path);

    // Judges the registry store's hives as their readers do, so that what
    // the rule refuses there is told (and the operator's open folders on
    // their way closed) before a library that tells no one meets it.
    static void judgeRegistry();
};
