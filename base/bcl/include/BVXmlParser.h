// CBVXmlParser: one XML document held as UTF-16 text with an index of its
// elements, walked and edited through three positions (parent, main, child).
#pragma once

#include "bvbclapi.h"

#include <cstdint>
#include <string>

struct BVXmlDocument;

class BVBCL_API CBVXmlParser {
public:
    CBVXmlParser();
    ~CBVXmlParser();
    // Copies the document, its index, positions and saved positions.
    CBVXmlParser(const CBVXmlParser& other);
    CBVXmlParser& operator=(const CBVXmlParser& other);

    // Document as a whole. SetDoc and Load keep a text that is not
    // well-formed (result 0) and index it as far as possible.
    int SetDoc(const char16_t* text);
    // Reads a regular file of at most `maxBytes`, opened without waiting:
    // 0 for anything else.
    int Load(const char16_t* path, uint64_t maxBytes = UINT64_MAX);
    int Save(const char16_t* path);
    // The document's own text; valid until the document changes.
    const char16_t* GetDoc() const;

    // Navigation.
    int FindElem(const char16_t* name = nullptr);
    int FindChildElem(const char16_t* name = nullptr);
    int IntoElem();
    int OutOfElem();
    void ResetPos();
    void ResetMainPos();
    void ResetChildPos();
    int SavePos(const char16_t* name = nullptr);
    int RestorePos(const char16_t* name = nullptr);

    // Reading. Every result lives in one buffer of the object and stays
    // valid until the next call of any of these getters.
    const char16_t* GetTagName();
    const char16_t* GetChildTagName();
    const char16_t* GetData();
    const char16_t* GetChildData();
    const char16_t* GetAttrib(const char16_t* name);
    const char16_t* GetChildAttrib(const char16_t* name);
    const char16_t* GetAttribName(int index);
    const char16_t* GetSubDoc();
    const char16_t* GetChildSubDoc();

    // Writing.
    int AddElem(const char16_t* name, const char16_t* data = nullptr);
    int AddElem(const char16_t* name, uint64_t value);
    int AddElem(const char16_t* name, int64_t value);
    int AddElem(const char16_t* name, double value);
    int AddElem(const char16_t* name, unsigned int value);
    int AddElem(const char16_t* name, int value);
    int InsertElem(const char16_t* name, const char16_t* data = nullptr);
    int AddChildElem(const char16_t* name, const char16_t* data = nullptr);

    int AddAttrib(const char16_t* name, const char16_t* value);
    int AddAttrib(const char16_t* name, int value);
    int AddAttrib(const char16_t* name, uint64_t value);
    int AddAttrib(const char16_t* name, int64_t value);
    int AddAttrib(const char16_t* name, double value);
    int AddAttrib(const char16_t* name, unsigned int value);
    int SetAttrib(const char16_t* name, const char16_t* value);
    int SetAttrib(const char16_t* name, int value);
    int AddChildAttrib(const char16_t* name, const char16_t* value);
    int AddChildAttrib(const char16_t* name, int value);
    int SetChildAttrib(const char16_t* name, const char16_t* value);
    int SetChildAttrib(const char16_t* name, int value);

    // flags: 1 writes a CDATA section, 8 keeps complete references, 0x100
    // escapes quotes too.
    int SetData(const char16_t* text, int flags = 0);
    int SetChildData(const char16_t* text, int flags = 0);

    int AddSubDoc(const char16_t* text);
    int InsertSubDoc(const char16_t* text);
    int AddChildSubDoc(const char16_t* text);

    int RemoveElem();
    int RemoveChildElem();

private:
    const char16_t* SetResult(std::u16string&& text);

    BVXmlDocument* m_pDoc;
    std::u16string* m_pResult;
};
