// Feeds arbitrary bytes to CBVXmlParser three ways (as UTF-16 units, as a
// file through Load, as UTF-8 text through SetDoc), walks the whole tree
// with every getter and edits it with a slice of the input.
#include "BVXmlParser.h"
#include "bvtext.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

constexpr int kMaxVisits = 2000;

// Reads the main element with every getter; returns what identifies it.
std::u16string ReadAll(CBVXmlParser& x)
{
    std::u16string seen = x.GetTagName();
    seen += u'|';
    seen += x.GetData();
    seen += u'|';
    x.GetSubDoc();
    x.GetChildTagName();
    x.GetChildData();
    x.GetChildSubDoc();
    x.GetChildAttrib(u"a");
    for (int i = 0; i < 4; ++i) {
        std::u16string name = x.GetAttribName(i);
        if (name.empty())
            break;
        seen += name + u'=' + x.GetAttrib(name.c_str()) + u'|';
    }
    return seen;
}

// Depth-first walk, bounded in visits; returns the elements seen.
std::u16string Walk(CBVXmlParser& x)
{
    std::u16string seen;
    x.ResetPos();
    int visits = 0;
    int depth = 0;
    while (visits < kMaxVisits) {
        if (x.FindElem()) {
            ++visits;
            seen += ReadAll(x) + u'<';
            x.FindChildElem();
            if (x.IntoElem())
                ++depth;
            continue;
        }
        if (depth == 0 || !x.OutOfElem())
            break;
        seen += u'>';
        --depth;
        x.ResetChildPos();
    }
    return seen;
}

// The index kept through edits must match a fresh reading of the text.
void CheckAgainstFresh(CBVXmlParser& x)
{
    CBVXmlParser fresh;
    fresh.SetDoc(x.GetDoc());
    if (Walk(x) != Walk(fresh))
        __builtin_trap();
}

// Edits the document; returns false when the edit may have inserted text
// that is not well-formed markup.
bool Edit(CBVXmlParser& x, const std::u16string& slice, uint8_t choice)
{
    bool plain = true;
    x.ResetPos();
    x.FindElem();
    x.SavePos(u"root");
    x.FindChildElem();
    switch (choice % 8) {
    case 0:
        x.AddElem(u"e", slice.c_str());
        break;
    case 1:
        x.SetAttrib(u"a", slice.c_str());
        x.SetChildAttrib(u"b", 5);
        break;
    case 2:
        x.RemoveElem();
        break;
    case 3:
        plain = x.AddSubDoc(slice.c_str()) == 1;
        break;
    case 4:
        plain = x.AddChildSubDoc(slice.c_str()) == 1;
        x.RemoveChildElem();
        break;
    case 5:
        x.SetData(slice.c_str(), choice & 0x80 ? 1 : 8);
        break;
    case 6:
        x.IntoElem();
        plain = x.InsertSubDoc(slice.c_str()) == 1;
        x.InsertElem(u"i", u"1");
        x.AddElem(u"n", 1.5);
        break;
    case 7:
        x.IntoElem();
        x.AddChildElem(u"c", slice.c_str());
        x.SetChildData(slice.c_str(), 0x100);
        break;
    }
    x.RestorePos(u"root");
    CBVXmlParser copy;
    copy = x;
    if (Walk(x) != Walk(copy))
        __builtin_trap();
    return plain;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    uint8_t choice = size ? data[0] : 0;

    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    std::u16string text = bvtext::FromUtf8(bytes);
    std::u16string slice = text.substr(text.size() / 3, text.size() / 3);

    CBVXmlParser x;
    bool wellFormed = x.SetDoc(units.c_str()) == 1;
    Walk(x);
    if (Edit(x, slice, choice) && wellFormed)
        CheckAgainstFresh(x);

    wellFormed = x.SetDoc(text.c_str()) == 1;
    Walk(x);
    if (Edit(x, slice, static_cast<uint8_t>(choice + 3)) && wellFormed)
        CheckAgainstFresh(x);

    char path[] = "/tmp/fuzz_bcl_xml_XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) {
        bool written = write(fd, data, size) == static_cast<ssize_t>(size);
        close(fd);
        std::u16string wide = bvtext::FromUtf8(path);
        if (written) {
            CBVXmlParser file;
            file.Load(wide.c_str());
            Walk(file);
            Edit(file, slice, static_cast<uint8_t>(choice + 5));
            file.Save(wide.c_str());
        }
        std::remove(path);
    }
    return 0;
}
