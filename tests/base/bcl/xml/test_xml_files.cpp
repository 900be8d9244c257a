// CBVXmlParser with files: choosing the encoding on Load and writing the
// same bytes back on Save.
#include "BVXmlParser.h"
#include "bvtext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string U8(const char16_t* s) { return bvtext::ToUtf8(s); }

// Writes each UTF-16 unit as two bytes, high byte first for big endian, with no mark; 😀 becomes
// two surrogate units and so four bytes.
std::string Utf16(const std::string& utf8, bool bigEndian)
{
    std::u16string text = bvtext::FromUtf8(utf8);
    std::string out;
    for (char16_t c : text) {
        char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

// A failed conversion fails the test through EXPECT_TRUE and returns whatever out holds.
std::string Encoded(const char* encoding, const std::string& utf8)
{
    std::string out;
    EXPECT_TRUE(bvtext::ToEncoding(encoding, bvtext::FromUtf8(utf8), out)) << encoding;
    return out;
}

class XmlFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/bcl_xml_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override
    {
        for (const std::string& f : files_)
            std::remove(f.c_str());
        // rmdir removes only an empty directory, so the recorded files are removed first.
        rmdir(dir_.c_str());
    }

    std::u16string Path(const char* name)
    {
        // Every path is recorded for TearDown and returned as UTF-16 for the parser's API.
        files_.push_back(dir_ + "/" + name);
        return bvtext::FromUtf8(files_.back());
    }
    static void Write(const std::u16string& path, const std::string& bytes)
    {
        std::ofstream(bvtext::ToUtf8(path), std::ios::binary) << bytes;
    }
    static std::string Read(const std::u16string& path)
    {
        std::ifstream in(bvtext::ToUtf8(path), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
    std::vector<std::string> files_;
};

// Each file is loaded, its root data checked, and saved again: in its own
// bytes, or as UTF-8 when it was read without mark or declaration.
TEST_F(XmlFile, LoadDecodesAndSaveWritesTheSameBytes)
{
    const std::string gb2312Doc = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<r>中文</r>\r\n";
    const std::string gb18030Doc = "<?xml version='1.0' encoding='gb18030'?><r>中文€</r>";
    const std::string metaDoc = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                                "charset=GBK\"/></head><r>中文</r></html>";
    struct Case {
        const char* what;
        std::string bytes;
        const char* data;
        // Empty means the saved file must equal the loaded bytes exactly.
        std::string saved = ""; // "": the same bytes
    };
    // Only the "invalid UTF-8" case has neither mark nor declaration and bytes that fail UTF-8, so
    // it is decoded as GB18030 and saved as UTF-8. The unknown-declared case is also decoded as
    // GB18030 but saved in its own bytes.
    const Case cases[] = {
        {"UTF-8 with mark", "\xEF\xBB\xBF<r a=\"é\">中 😀</r>\r\n", "中 😀"},
        {"UTF-16LE with mark", "\xFF\xFE" + Utf16("<r>中 😀</r>\r\n", false), "中 😀"},
        {"UTF-16BE with mark", "\xFE\xFF" + Utf16("<r>中 😀</r>\r\n", true), "中 😀"},
        {"declared GB2312", Encoded("GB2312", gb2312Doc), "中文"},
        {"declared GB18030", Encoded("GB18030", gb18030Doc), "中文€"},
        {"declared UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?><r>中</r>", "中"},
        {"no mark or declaration, starts with <", "<r>中</r>", "中"},
        {"no mark or declaration, valid UTF-8", "\r\n<r>中</r>", "中"},
        {"invalid UTF-8 read as GB18030", Encoded("GB18030", "\r\n<r>中文</r>"), "中文", "\r\n<r>中文</r>"},
        {"unknown declared encoding as GB18030",
         Encoded("GB18030", "<?xml version=\"1.0\" encoding=\"x-no-such\"?><r>中文</r>"), "中文"},
    };
    for (const Case& c : cases) {
        CBVXmlParser x;
        // Every case reuses the same two file names, overwriting the previous case's files.
        std::u16string in = Path("in.xml"), out = Path("out.xml");
        Write(in, c.bytes);
        ASSERT_EQ(1, x.Load(in.c_str())) << c.what;
        ASSERT_EQ(1, x.FindElem(u"r")) << c.what;
        EXPECT_EQ(c.data, U8(x.GetData())) << c.what;
        // The mark is kept apart from the text, so no U+FEFF starts the loaded document.
        EXPECT_NE(0xFEFF, x.GetDoc()[0]) << c.what;
        ASSERT_EQ(1, x.Save(out.c_str())) << c.what;
        EXPECT_EQ(c.saved.empty() ? c.bytes : c.saved, Read(out)) << c.what;
    }

    // No mark or XML declaration, so the charset in the HTML meta tag selects GBK.
    CBVXmlParser html;
    std::u16string in = Path("meta.html");
    Write(in, Encoded("GBK", metaDoc));
    ASSERT_EQ(1, html.Load(in.c_str()));
    // FindElem without a name moves to the root html element, whose child r is then found.
    html.FindElem();
    html.FindChildElem(u"r");
    EXPECT_EQ("中文", U8(html.GetChildData()));
}

TEST_F(XmlFile, UndeclaredDocumentSavesAsUtf8WithoutMark)
{
    CBVXmlParser x;
    x.AddElem(u"FilterSet");
    x.IntoElem();
    x.AddElem(u"Filter", u"中");
    std::u16string out = Path("set.xml");
    ASSERT_EQ(1, x.Save(out.c_str()));
    // With no declaration and no loaded mark, Save writes UTF-8 without a mark and ends each
    // element line with CRLF.
    EXPECT_EQ("<FilterSet>\r\n<Filter>中</Filter>\r\n</FilterSet>\r\n", Read(out));
}

TEST_F(XmlFile, DeclaredUtf16IsSavedWithItsMark)
{
    CBVXmlParser x;
    x.SetDoc(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>中</r>");
    std::u16string out = Path("u16.xml");
    ASSERT_EQ(1, x.Save(out.c_str()));
    // A UTF-16 declaration is saved little-endian behind an FF FE mark, and loading the file again
    // gives back the same text.
    EXPECT_EQ("\xFF\xFE" + Utf16(U8(x.GetDoc()), false), Read(out));
    CBVXmlParser y;
    ASSERT_EQ(1, y.Load(out.c_str()));
    EXPECT_EQ(U8(x.GetDoc()), U8(y.GetDoc()));
}

TEST_F(XmlFile, MarkStaysUntilTheNextLoad)
{
    CBVXmlParser x;
    std::u16string in = Path("bom.xml"), out = Path("empty.xml");
    Write(in, "\xEF\xBB\xBF<r/>");
    ASSERT_EQ(1, x.Load(in.c_str()));
    // Emptying the text keeps the mark from the last Load, so Save writes just the three mark
    // bytes; loading a file without a mark clears it.
    x.SetDoc(nullptr);
    ASSERT_EQ(1, x.Save(out.c_str()));
    EXPECT_EQ("\xEF\xBB\xBF", Read(out));
    Write(in, "<r/>");
    ASSERT_EQ(1, x.Load(in.c_str()));
    x.SetDoc(nullptr);
    ASSERT_EQ(1, x.Save(out.c_str()));
    EXPECT_EQ("", Read(out));
}

TEST_F(XmlFile, FailuresLeaveSoundState)
{
    CBVXmlParser x;
    x.SetDoc(u"<r/>");
    std::u16string missing = Path("missing.xml");
    // A failed Load empties the document, so FindElem then finds nothing.
    EXPECT_EQ(0, x.Load(missing.c_str()));
    EXPECT_EQ("", U8(x.GetDoc()));
    EXPECT_EQ(0, x.FindElem());
    EXPECT_EQ(0, x.Load(nullptr));
    EXPECT_EQ(0, x.Load(bvtext::FromUtf8(dir_).c_str())); // a directory

    x.SetDoc(u"<r/>");
    std::u16string noDir = bvtext::FromUtf8(dir_ + "/no/such/dir.xml");
    // A failed Save leaves the document text as it was.
    EXPECT_EQ(0, x.Save(noDir.c_str()));
    EXPECT_EQ(0, x.Save(nullptr));
    EXPECT_EQ("<r/>", U8(x.GetDoc()));

    std::u16string bad = Path("bad.xml");
    Write(bad, "<r><a></r>");
    // Malformed XML makes Load return 0 yet keeps the text, and FindElem still finds the root r.
    EXPECT_EQ(0, x.Load(bad.c_str()));
    EXPECT_EQ("<r><a></r>", U8(x.GetDoc()));
    EXPECT_EQ(1, x.FindElem(u"r"));
}

} // namespace
