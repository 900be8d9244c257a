// Copying and removing folder trees. Symbolic links are never followed:
// copying leaves them out, removal deletes the link and not its target.
#pragma once

#include "qbvcore.h"

#include <QString>

class QByteArray;

// Makes the folder and those above it that are missing: 0 when the folder
// is there, else the system's error where one could not be made.
QBV_CORE_API int qbvMakeFolder(const QString& path);

// Writes bytes to path whole or not at all: beside it, onto the disk, then
// renamed into place, so that the file is old or new, never cut. Empty
// when written, else why not in the system's words.
QBV_CORE_API QString qbvSaveWhole(const QString& path, const QByteArray& bytes);

class QBV_CORE_API QbvFileAction {
public:
    // Copies everything below source into target (created when missing,
    // its parent must exist). Without overwrite an existing target file is
    // a failure. A target inside the source tree is refused.
    bool copyDirectoryFiles(const QString& source, const QString& target, bool overwrite);
    // Copies one file to target, which must not exist; a copy that fails
    // part-way (a full volume) is removed again.
    bool copyFile(const QString& source, const QString& target);
    // Removes folder and everything in it; false at the first entry that
    // cannot be removed (what was removed stays removed).
    bool removeDirWithContent(const QString& folder);
    // Why the last call that failed did, in the system's words.
    QString errorString() const { return m_error; }

private:
    bool fail(const QString& reason);
    bool failWithErrno();

    QString m_error;
};
