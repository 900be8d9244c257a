// Helper library BVHPL: a process-wide rotating log, URL coding, the UI
// language of each application and registry helpers over the registry store
// (bvregistry.h).
#pragma once

#include "bvdefs.h"
#include "bvregistry.h"

#include <cstdint>
#include <string>

#ifndef BVHPL_API
#ifdef BVHPL_BUILD
#define BVHPL_API BV_EXPORT
#else
#define BVHPL_API
#endif
#endif

// ---- Rotating log files ---------------------------------------------------
// Files "<directory>/<name>.log" (fileCount 1) or "<directory>/<name>NN.log",
// UTF-8 with a byte-order mark, lines "[YYYY-MM-DD hh:mm:ss] message\r\n".
// A relative directory lies in the per-user folder
// $XDG_CONFIG_HOME/Brimvale/TORVA/. An empty directory or name, or a name
// holding '/', turns logging off.

BVHPL_API void BVHPL_LogInit(const char16_t* directory, const char16_t* name, unsigned maxSizeMB,
                             unsigned fileCount, unsigned maxLevel);
BVHPL_API void BVHPL_LogUnInit();
BVHPL_API void BVHPL_Log(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Wide formats follow bvtext::Format (%s is a UTF-16 text).
BVHPL_API void BVHPL_Log(unsigned level, const char16_t* format, ...);

// ---- URL coding -----------------------------------------------------------
// 1 on success; 0 for a null or empty input or (decoding) a bad escape,
// with the output left empty.
BVHPL_API int BVHPL_EncodeUrl(const char* text, std::string& out);
BVHPL_API int BVHPL_DecodeUrl(const char* text, std::string& out);

// ---- UI language ------------------------------------------------------------
// Values live under "Software\Brimvale\mui\<application key>" of the user and
// machine hives. A language is a folder name of the language table; any
// other value is refused on writing and ignored on reading.

// Executable path with '/', '\', ':', ' ' and '.' turned into '_';
// empty when the path cannot be had.
BVHPL_API const char16_t* BVMUI_GetBVCurAppPath();
// 1 when the machine hive's value was written.
BVHPL_API int BVMUI_WriteUserLanguage(const char16_t* language);
// The user hive's language, else the machine hive's, else `defaultLanguage`
// itself. Languages come back as the table writes them ("zh_cn").
BVHPL_API const char16_t* BVMUI_GetUserLanguage(const char16_t* defaultLanguage);
BVHPL_API int BVMUI_RegisterApplication(const char16_t* commonPath, const char16_t* language,
                                        const char16_t* appPath);
BVHPL_API const char16_t* BVMUI_GetCommonDLLPath();
BVHPL_API uint16_t BVMUI_GetLanguageID(const char16_t* folderName);
BVHPL_API const char16_t* BVMUI_GetLanguageSimple(uint16_t languageId);
BVHPL_API const char16_t* BVMUI_GetLanguageFull(uint16_t languageId);

// ---- General registry helpers ---------------------------------------------
// Root keys name the hives of the store; 1 = success, 0 = failure.
using HKEY = bvreg::Hive;
constexpr HKEY HKEY_CURRENT_USER = bvreg::Hive::User;
constexpr HKEY HKEY_LOCAL_MACHINE = bvreg::Hive::Machine;

// Copies a text value (UTF-16 with its NUL) or a 32-bit value into `buffer`;
// 0 when missing or larger than `bufferSize` bytes.
BV_EXTERN_C BVHPL_API int LoadInstallData(void* buffer, uint32_t bufferSize, const char16_t* subKey,
                                          const char16_t* valueName, HKEY root);
// Stores `count` characters of `text` (a trailing NUL among them is dropped).
BV_EXTERN_C BVHPL_API int SaveInstallData(const char16_t* text, int count, const char16_t* subKey,
                                          const char16_t* valueName, HKEY root);
BV_EXTERN_C BVHPL_API int WriteDwordKey(HKEY root, const char16_t* subKey, const char16_t* valueName, uint32_t value);
BV_EXTERN_C BVHPL_API int WriteStringKey(HKEY root, const char16_t* subKey, const char16_t* valueName,
                                         const char16_t* text);
BV_EXTERN_C BVHPL_API int RemoveRegKey(HKEY root, const char16_t* subKey, const char16_t* keyName);
BV_EXTERN_C BVHPL_API int RemoveRegValue(HKEY root, const char16_t* subKey, const char16_t* valueName);
// Registers the running program under the machine hive's
// "SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\<exeName>" (or removes
// it); 1 when the hive holds the wanted state afterwards.
BV_EXTERN_C BVHPL_API int RegisterAppPath(const char16_t* exeName, int add);
// Reads "RegisteredOwner" and "RegisteredOrganization" from the machine hive
// where present; always returns 0.
BV_EXTERN_C BVHPL_API int ReadWindowRegInfo(std::u16string& owner, std::u16string& organization);
