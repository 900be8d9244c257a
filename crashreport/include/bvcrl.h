// BVCRL: crash reports. A program installs it once at start; a fatal signal
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS) then writes a minimal
// dump of the crashing thread (bvcrldump.h). A helper process beside the
// library ("BVCRLReport", started with fork and exec) adds the note, packs
// both into a zip archive, uploads it when asked and deletes it when told.
// The process then ends through the signal's default action, so its exit
// status is the signal's.
#pragma once

#include "bvdefs.h"

#include <string>

#ifndef BVCRL_API
#ifdef BVCRL_BUILD
#define BVCRL_API BV_EXPORT
#else
#define BVCRL_API
#endif
#endif

// Asked at the crash for the dump path and the upload decision, with upload
// 0 and an empty path. It runs in a copy of the crashed process (a child of
// its own, given ten seconds), never in the crashed process itself: what it
// changes in memory is lost, only its two answers count.
typedef void (*BVCRL_NAME_CALLBACK)(int* upload, std::u16string* dumpPath);

// 1 also when already installed (nothing changes then). A dump folder that
// is not empty gets a trailing '/'; it is not created. With a callback, the
// archive is uploaded to uploadAddress only when the callback asks for it;
// without one it is uploaded whenever uploadAddress is not empty (written
// under the default name, in the working folder when dumpFolder is empty).
// "_SN_" in the address stands for the installation id.
BV_EXTERN_C BVCRL_API int BVCRL_InstallCrashReport(BVCRL_NAME_CALLBACK nameCallback, const char16_t* dumpFolder,
                                                   const char16_t* uploadAddress, int deleteAfter);
// Puts the previous signal actions back.
BV_EXTERN_C BVCRL_API void BVCRL_UninstallCrashReport();
// Texts of the upload; null stands for empty. Meant for the start of the
// program, before any crash.
BV_EXTERN_C BVCRL_API void BVCRL_SetProductInfo(const char16_t* productName, const char16_t* productVersion,
                                                const char16_t* installationId, const char16_t* localIp);
BV_EXTERN_C BVCRL_API void BVCRL_SetProductSerialNumber(const char16_t* installationId);
