// Packet file engine BVPFE: loads the format modules ("modules/*.pfm" beside
// the library), lists their formats, builds file-dialog filter texts and
// routes the creation and opening of capture files to the first module that
// accepts them.
#pragma once

#include "pfeinterfaces.h"

#ifdef BVPFE_BUILD
#define BVPFE_API BV_EXPORT
#else
#define BVPFE_API
#endif

inline constexpr GUID IID_CPFEFileEngine = {0x652CE231, 0xE714, 0x4461,
                                             {0xA3, 0xD0, 0xFA, 0xAF, 0xDD, 0x83, 0xDC, 0x5A}};

// One format line of a module's format list; every text belongs to the object.
class CPFEFileFormat : public CBVObject {
public:
    virtual const char16_t* GetKey() = 0;
    virtual const char16_t* GetName() = 0;
    virtual const char16_t* GetExtensions() = 0;
    // The extensions before the first ";".
    virtual const char16_t* GetDefaultExtension() = 0;
    // "*.cap;*.pcap" for the extensions "cap;pcap".
    virtual const char16_t* GetFilterPattern() = 0;
    virtual const char16_t* GetGroup() = 0;
    virtual unsigned GetCapability() = 0;
    virtual unsigned GetMedium() = 0;

protected:
    ~CPFEFileFormat() = default;
};

// A snapshot of the formats of all modules, in module order.
class CPFEFileFormatArray : public CBVObject {
public:
    virtual unsigned GetCount() = 0;
    // No reference added; null when `index` is not below the count.
    virtual CPFEFileFormat* GetAt(unsigned index) = 0;
    // capabilityMask 1 readable, 2 writable, 3 either; `selectedKey` must not
    // be null ("" for none, "allsupported" for the all-supported entry).
    // The text is the array's, valid until the next build; null when the
    // array is empty.
    virtual const char16_t* BuildFilterString(unsigned capabilityMask, const char16_t* selectedKey, int addAllFiles,
                                              int addAllSupported, int grouped) = 0;
    // First format of format entry `index` of the same filter text.
    virtual CPFEFileFormat* GetFormatForFilterIndex(unsigned index, unsigned capabilityMask,
                                                    const char16_t* selectedKey, int grouped) = 0;

protected:
    ~CPFEFileFormatArray() = default;
};

class CPFEFileEngine : public CBVObject {
public:
    virtual BVRESULT LoadModule(const char16_t* path) = 0;
    virtual BVRESULT LoadModules(const char16_t* pattern) = 0;
    virtual BVRESULT EnumFormats(CPFEFileFormatArray** out) = 0;
    // forRead non-zero opens an existing file, 0 creates it; a null or empty
    // key lets the modules recognise the file. 1 when no module accepts.
    virtual BVRESULT OpenFile(const char16_t* path, const char16_t* key, int forRead, CPFEFile** out) = 0;
    virtual BVRESULT CreateFile(const char16_t* path, const char16_t* key, CPFEFile** out) = 0;
    virtual BVRESULT GetFileInfo(const char16_t* path, CPFEFileInfo** out) = 0;
    // No reference added; `index` must be below GetModuleCount().
    virtual CPFEFileModule* GetModule(unsigned index) = 0;
    virtual unsigned GetModuleCount() = 0;

protected:
    ~CPFEFileEngine() = default;
};

BV_EXTERN_C {
// The process's shared engine with every module of the library's
// "modules" folder, built on first use and rebuilt after its last release.
BVPFE_API BVRESULT BVPFE_GetDefaultFileEngine(CPFEFileEngine** out);
// A new engine without modules.
BVPFE_API BVRESULT BVPFE_CreateFileEngine(CPFEFileEngine** out);
}
