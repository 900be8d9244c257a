// Copying and removing folder trees. Symbolic links are never followed:
// copying leaves them out, removal deletes the link and not its target.
#pragma once

#include "qbvcore.h"

#include <QString>

class QBV_CORE_API QbvFileAction {
public:
    // Copies everything below source into target (created when missing,
    // its parent must exist). Without overwrite an existing target file is
    // a failure. A target inside the source tree is refused.
    bool copyDirectoryFiles(const QString& source, const QString& target, bool overwrite);
    // Removes folder and everything in it; false at the first entry that
    // cannot be removed (what was removed stays removed).
    bool removeDirWithContent(const QString& folder);
};
