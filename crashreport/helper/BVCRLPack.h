// The work of the report helper after a crash: the note about the program,
// the zip archive of dump and note, and the upload of the crash file.
#pragma once

#include "BVCRLRequest.h"

#include <string>

namespace bvcrl {

// The one-line XML note: the program file's last change (local time) and
// its path in the system's 8-bit code page, escaped for XML.
std::string NoteText(const std::string& programPath);

// "<name>.zip" beside the dump with the dump and the note, or the dump
// itself when no archive could be made. Dump and note are deleted once
// packed.
std::string PackCrashFiles(const CrashRequest& request);

// The multipart body that carries the crash file under its base name.
std::string UploadBody(const std::string& boundary, const std::string& fileName, const std::string& bytes);

// A random identifier in the 8-4-4-4-12 hexadecimal form.
std::string NewBoundary();

// The running system as the upload names it, at most 255 characters.
std::string SystemDescription();

// Posts the crash file; true when the transfer completed. TLS peers are
// verified; only http and https are spoken; redirects are not followed.
bool UploadCrashFile(const CrashRequest& request, const std::string& crashFile);

} // namespace bvcrl
