// CBVXmlParser in memory: building, walking, editing, escaping and
// documents that are not well-formed.
#include "BVXmlParser.h"
#include "bvtext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// U8 turns the parser's UTF-16 results into UTF-8, so each expectation compares with a narrow
// literal and a failure prints readable text. U16 goes the other way for inputs written as UTF-8
// bytes.
std::string U8(const char16_t* s) { return bvtext::ToUtf8(s); }
std::u16string U16(const std::string& s) { return bvtext::FromUtf8(s); }

// Loads doc and returns the parser with the root element as main position.
void LoadAtRoot(CBVXmlParser& x, const char16_t* doc)
{
    x.SetDoc(doc);
    // A failed ASSERT here ends only this helper, not the calling test. The caller then goes on
    // with whatever position the parser holds.
    ASSERT_EQ(1, x.FindElem());
}

// An empty element is written self-closing with CR LF after it. Adding into it turns it into a
// start and end tag, with each child on a line of its own.
TEST(XmlBuild, EmptyRootThenTwoChildren)
{
    CBVXmlParser x;
    ASSERT_EQ(1, x.AddElem(u"root"));
    // A top-level AddElem ends its element with CR LF, even with nothing after it.
    EXPECT_EQ("<root/>\r\n", U8(x.GetDoc()));
    ASSERT_EQ(1, x.IntoElem());
    // The int overload writes the number as the element's data, so 1 becomes "<child>1</child>".
    ASSERT_EQ(1, x.AddElem(u"child", 1));
    ASSERT_EQ(1, x.AddElem(u"second"));
    EXPECT_EQ("<root>\r\n<child>1</child>\r\n<second/>\r\n</root>\r\n", U8(x.GetDoc()));
    EXPECT_EQ("second", U8(x.GetTagName()));
    // After OutOfElem the parent is main again and the element just left becomes the child
    // position, which is why GetChildTagName answers "second".
    ASSERT_EQ(1, x.OutOfElem());
    EXPECT_EQ("root", U8(x.GetTagName()));
    EXPECT_EQ("second", U8(x.GetChildTagName()));
}

TEST(XmlBuild, ValueForms)
{
    // Each case pairs one numeric AddElem overload with the exact data text it must write. The
    // literal's type picks the overload.
    struct Case {
        const char* what;
        std::function<int(CBVXmlParser&)> add;
        const char* data;
    };
    // A double is written in fixed notation with six fraction digits, as 1.5 gives "1.500000". The
    // 64-bit and 32-bit extremes show no digits are lost or sign-wrapped.
    const Case cases[] = {
        {"double", [](CBVXmlParser& x) { return x.AddElem(u"v", 1.5); }, "1.500000"},
        {"u64", [](CBVXmlParser& x) { return x.AddElem(u"v", UINT64_MAX); }, "18446744073709551615"},
        {"i64", [](CBVXmlParser& x) { return x.AddElem(u"v", INT64_MIN); }, "-9223372036854775808"},
        {"unsigned", [](CBVXmlParser& x) { return x.AddElem(u"v", 4294967295u); }, "4294967295"},
        {"int", [](CBVXmlParser& x) { return x.AddElem(u"v", -7); }, "-7"},
    };
    // A fresh parser per case makes each AddElem create the only top-level element, so the whole
    // document is just that element and its CR LF.
    for (const Case& c : cases) {
        CBVXmlParser x;
        ASSERT_EQ(1, c.add(x)) << c.what;
        EXPECT_EQ(c.data, U8(x.GetData())) << c.what;
        EXPECT_EQ("<v>" + std::string(c.data) + "</v>\r\n", U8(x.GetDoc())) << c.what;
    }
}

// A huge double must come out in fixed form, not with an exponent. Written in full, -1.5e300 has a
// sign, 301 integer digits and ".000000", and strtod reads back the same value.
TEST(XmlBuild, LargeDoubleIsWrittenInFull)
{
    CBVXmlParser x;
    ASSERT_EQ(1, x.AddElem(u"v", -1.5e300));
    std::string data = U8(x.GetData());
    EXPECT_GT(data.size(), 300u);
    EXPECT_EQ(".000000", data.substr(data.size() - 7));
    EXPECT_EQ(-1.5e300, std::strtod(data.c_str(), nullptr));
}

// Each case gives a document, an edit, the text expected afterwards and the tag that must be main
// once the edit is done.
TEST(XmlBuild, PlacementOfAddInsertAndChild)
{
    struct Case {
        const char* what;
        const char16_t* doc;
        std::function<void(CBVXmlParser&)> edit;
        const char* expected;
        const char* mainTag;
    };
    // AddElem goes after main and its CR LF, or last when there is no main. InsertElem goes before
    // main, or first. AddChildElem keeps the parent as main. Text directly after main gets the new
    // element placed before its line end.
    const Case cases[] = {
        {"AddElem after main skips its CR LF", u"<r>\r\n<a/>\r\n<c/>\r\n</r>\r\n",
         [](CBVXmlParser& x) { x.IntoElem(), x.FindElem(u"a"), x.AddElem(u"b"); },
         "<r>\r\n<a/>\r\n<b/>\r\n<c/>\r\n</r>\r\n", "b"},
        {"AddElem without main goes last", u"<r>\r\n<a/>\r\n</r>",
         [](CBVXmlParser& x) { x.IntoElem(), x.AddElem(u"b", u"t"); }, "<r>\r\n<a/>\r\n<b>t</b>\r\n</r>", "b"},
        {"first content of an open parent", u"<r></r>", [](CBVXmlParser& x) { x.IntoElem(), x.AddElem(u"b"); },
         "<r>\r\n<b/>\r\n</r>", "b"},
        {"parent of whitespace only", u"<r>\r\n</r>", [](CBVXmlParser& x) { x.IntoElem(), x.AddElem(u"b"); },
         "<r>\r\n<b/>\r\n</r>", "b"},
        {"empty-element parent with attribute", u"<r a=\"1\"/>",
         [](CBVXmlParser& x) { x.IntoElem(), x.AddElem(u"b"); }, "<r a=\"1\">\r\n<b/>\r\n</r>", "b"},
        {"InsertElem before main", u"<r>\r\n<a/>\r\n</r>",
         [](CBVXmlParser& x) { x.IntoElem(), x.FindElem(), x.InsertElem(u"b"); }, "<r>\r\n<b/>\r\n<a/>\r\n</r>", "b"},
        {"InsertElem without main goes first", u"<r>\r\n<a/>\r\n</r>",
         [](CBVXmlParser& x) { x.IntoElem(), x.InsertElem(u"b"); }, "<r>\r\n<b/>\r\n<a/>\r\n</r>", "b"},
        {"InsertElem at top level goes to the start", u"<r/>",
         [](CBVXmlParser& x) { x.ResetPos(), x.InsertElem(u"b"); }, "<b/>\r\n<r/>", "b"},
        {"AddChildElem into empty element", u"<r/>", [](CBVXmlParser& x) { x.AddChildElem(u"c", u"1"); },
         "<r>\r\n<c>1</c>\r\n</r>", "r"},
        {"AddChildElem after child", u"<r>\r\n<a/>\r\n<c/>\r\n</r>",
         [](CBVXmlParser& x) { x.FindChildElem(u"a"), x.AddChildElem(u"b"); },
         "<r>\r\n<a/>\r\n<b/>\r\n<c/>\r\n</r>", "r"},
        {"AddChildElem after last child", u"<r>\r\n<a/>\r\n</r>", [](CBVXmlParser& x) { x.AddChildElem(u"b"); },
         "<r>\r\n<a/>\r\n<b/>\r\n</r>", "r"},
        {"AddElem after element followed by text", u"<r><a/>x</r>",
         [](CBVXmlParser& x) { x.IntoElem(), x.FindElem(), x.AddElem(u"b"); }, "<r><a/><b/>\r\nx</r>", "b"},
    };
    for (const Case& c : cases) {
        CBVXmlParser x;
        LoadAtRoot(x, c.doc);
        // The edit lambdas chain calls with the comma operator, so they run left to right and
        // their results are ignored. Only the final text and position are checked.
        c.edit(x);
        EXPECT_EQ(c.expected, U8(x.GetDoc())) << c.what;
        // AddElem and InsertElem make the new element main, while AddChildElem leaves the parent
        // main; the mainTag column tells which.
        EXPECT_EQ(c.mainTag, U8(x.GetTagName())) << c.what;
        // The index must agree with a fresh reading of the text.
        CBVXmlParser fresh;
        // Reparsing the written text and finding r shows the edited document is still readable
        // from scratch. That holds even where an element was inserted before r at top level.
        fresh.SetDoc(x.GetDoc());
        EXPECT_EQ(1, fresh.FindElem(u"r")) << c.what;
    }
}

// With no main element AddChildElem has no parent and returns 0. A null or empty tag name is
// refused, and none of the three calls writes anything.
TEST(XmlBuild, AddChildElemNeedsMainAndNameIsRequired)
{
    CBVXmlParser x;
    EXPECT_EQ(0, x.AddChildElem(u"c"));
    EXPECT_EQ(0, x.AddElem(nullptr));
    EXPECT_EQ(0, x.AddElem(u""));
    EXPECT_EQ("", U8(x.GetDoc()));
}

// Editing a lengthens its start tag and adds a child before it, and inserting z moves everything
// after it. Later searches must still land on b with its attribute, data and sub-document intact.
TEST(XmlBuild, EditsKeepTheIndexOfLaterElements)
{
    CBVXmlParser x;
    LoadAtRoot(x, u"<r>\r\n<a>\r\n<a1/>\r\n</a>\r\n<b k=\"v\">text</b>\r\n</r>\r\n");
    x.IntoElem();
    x.FindElem(u"a");
    x.SetAttrib(u"long", u"0123456789");
    x.AddChildElem(u"a2", u"x");
    // InsertElem places z before a and makes z main, so the next FindElem(u"a") moves forward to a
    // again before b is sought.
    x.InsertElem(u"z");
    x.FindElem(u"a");
    ASSERT_EQ(1, x.FindElem(u"b"));
    EXPECT_EQ("v", U8(x.GetAttrib(u"k")));
    EXPECT_EQ("text", U8(x.GetData()));
    EXPECT_EQ("<b k=\"v\">text</b>\r\n", U8(x.GetSubDoc()));
    // ResetMainPos clears main inside r, so the next search starts again from the first child,
    // which is now z.
    x.ResetMainPos();
    ASSERT_EQ(1, x.FindElem(u"z"));
    ASSERT_EQ(1, x.FindElem(u"a"));
    ASSERT_EQ(1, x.FindChildElem(u"a2"));
    EXPECT_EQ("x", U8(x.GetChildData()));
}

// The declaration, comment, bare text and processing instruction between elements are there to
// show that only elements are visited.
const char16_t kWalkDoc[] = u"<?xml version=\"1.0\"?>\r\n<!-- comment -->\r\n<root>\r\n<a/>\r\ntext\r\n"
                            u"<Filter n=\"1\"/>\r\n<?pi?>\r\n<b/>\r\n<Filter n=\"2\"/>\r\n</root>\r\n";

TEST(XmlNavigate, WalkVisitsEachChildOnce)
{
    CBVXmlParser x;
    ASSERT_EQ(1, x.SetDoc(kWalkDoc));
    ASSERT_EQ(1, x.FindElem(u"root"));
    ASSERT_EQ(1, x.IntoElem());
    std::string seen;
    // FindElem without a name steps to the next sibling element and returns 0 after the last one.
    while (x.FindElem())
        seen += U8(x.GetTagName()) + " ";
    EXPECT_EQ("a Filter b Filter ", seen);
    // A failed FindElem keeps main on the last Filter, as the attribute read afterwards still
    // gives "2".
    EXPECT_EQ(0, x.FindElem());
    EXPECT_EQ("2", U8(x.GetAttrib(u"n")));
    ASSERT_EQ(1, x.OutOfElem());
    EXPECT_EQ("root", U8(x.GetTagName()));
    // At top level there is no parent to step out to, so OutOfElem returns 0.
    EXPECT_EQ(0, x.OutOfElem());
}

// A name match is case-sensitive, and a search only moves forward from the current main.
TEST(XmlNavigate, FindByNameGoesOnAndKeepsCase)
{
    CBVXmlParser x;
    x.SetDoc(kWalkDoc);
    x.FindElem(u"root");
    x.IntoElem();
    EXPECT_EQ(0, x.FindElem(u"filter"));
    ASSERT_EQ(1, x.FindElem(u"Filter"));
    EXPECT_EQ("1", U8(x.GetAttrib(u"n")));
    ASSERT_EQ(1, x.FindElem(u"b"));
    ASSERT_EQ(1, x.FindElem(u"Filter"));
    EXPECT_EQ("2", U8(x.GetAttrib(u"n")));
    EXPECT_EQ(0, x.FindElem(u"Filter"));
    EXPECT_EQ(0, x.FindElem(u"a")); // never back to earlier siblings
    // The failed searches left main on the second Filter.
    EXPECT_EQ("2", U8(x.GetAttrib(u"n")));
}

// After FindChildElem, IntoElem makes that child main, so a later FindElem searches only the
// siblings that follow it. NetConnectionID comes before MACAddress in the first Adapter and after
// it in the second.
TEST(XmlNavigate, StepIntoAfterChildSearchContinuesAfterThatChild)
{
    CBVXmlParser x;
    ASSERT_EQ(1, x.SetDoc(u"<Adapters>"
                          u"<Adapter><NetConnectionID>eth0</NetConnectionID><MACAddress>00:11</MACAddress>"
                          u"<NetConnectionStatus>2</NetConnectionStatus></Adapter>"
                          u"<Adapter><MACAddress>00:22</MACAddress><NetConnectionID>eth1</NetConnectionID>"
                          u"</Adapter></Adapters>"));
    x.FindElem(u"Adapters");
    x.IntoElem();
    const struct {
        bool idFound;
        const char* id;
    } adapters[] = {{false, ""}, {true, "eth1"}};
    for (const auto& a : adapters) {
        ASSERT_EQ(1, x.FindElem(u"Adapter"));
        ASSERT_EQ(1, x.FindChildElem(u"MACAddress"));
        ASSERT_EQ(1, x.IntoElem());
        EXPECT_EQ("MACAddress", U8(x.GetTagName()));
        EXPECT_EQ(a.idFound, x.FindElem(u"NetConnectionID") == 1);
        EXPECT_EQ(a.id, U8(a.idFound ? x.GetData() : u""));
        ASSERT_EQ(1, x.OutOfElem());
        EXPECT_EQ("Adapter", U8(x.GetTagName()));
    }
}

TEST(XmlNavigate, OutOfElemMakesTheLeftElementTheChild)
{
    CBVXmlParser x;
    x.SetDoc(u"<r><a/><b/><c/></r>");
    x.FindElem();
    x.IntoElem();
    x.FindElem(u"b");
    // Leaving b makes r main and b the child position, so FindChildElem continues with c rather
    // than restarting.
    x.OutOfElem();
    EXPECT_EQ("b", U8(x.GetChildTagName()));
    ASSERT_EQ(1, x.FindChildElem());
    EXPECT_EQ("c", U8(x.GetChildTagName()));
    // ResetChildPos clears the child position, so the next FindChildElem starts again from the
    // first child, a.
    x.ResetChildPos();
    ASSERT_EQ(1, x.FindChildElem());
    EXPECT_EQ("a", U8(x.GetChildTagName()));
    // IntoElem with child a makes a main inside r.
    x.IntoElem();
    EXPECT_EQ("a", U8(x.GetTagName()));
    // ResetMainPos leaves no main, so GetTagName is empty and the next FindElem starts from the
    // first sibling.
    x.ResetMainPos();
    EXPECT_EQ("", U8(x.GetTagName()));
    ASSERT_EQ(1, x.FindElem());
    EXPECT_EQ("a", U8(x.GetTagName()));
    // ResetPos goes back to top level with no parent, so OutOfElem fails and FindElem finds the
    // root.
    x.ResetPos();
    EXPECT_EQ(0, x.OutOfElem());
    ASSERT_EQ(1, x.FindElem());
    EXPECT_EQ("r", U8(x.GetTagName()));
}

TEST(XmlNavigate, FindChildElemFindsMainFirstAndKeepsIt)
{
    CBVXmlParser x;
    x.SetDoc(u"<r><a/></r>");
    // With no main, FindChildElem first takes the first top-level element as main. Even when the
    // child is not found, r stays main.
    EXPECT_EQ(0, x.FindChildElem(u"missing"));
    EXPECT_EQ("r", U8(x.GetTagName()));
    EXPECT_EQ(1, x.FindChildElem(u"a"));
    CBVXmlParser empty;
    // An empty parser has no element to take as main, so both the child search and IntoElem return
    // 0.
    EXPECT_EQ(0, empty.FindChildElem());
    EXPECT_EQ(0, empty.IntoElem());
}

TEST(XmlAttrib, SetAddAndRead)
{
    struct Case {
        const char* what;
        const char16_t* doc;
        std::function<int(CBVXmlParser&)> set;
        const char* expected;
    };
    // SetAttrib and AddAttrib both replace an existing attribute in place, rewriting single quotes
    // as double. A new one goes after the last attribute, keeping any space before the tag's end.
    // A null value writes "" and the five special characters are escaped.
    const Case cases[] = {
        {"replace in place", u"<a x=\"1\" y=\"2\"/>", [](CBVXmlParser& x) { return x.SetAttrib(u"x", u"10"); },
         "<a x=\"10\" y=\"2\"/>"},
        {"replace single-quoted", u"<a x='1'>t</a>", [](CBVXmlParser& x) { return x.AddAttrib(u"x", u"2"); },
         "<a x=\"2\">t</a>"},
        {"append after the last", u"<a x=\"1\" >t</a>", [](CBVXmlParser& x) { return x.AddAttrib(u"y", u"v"); },
         "<a x=\"1\" y=\"v\" >t</a>"},
        {"append to empty tag", u"<a/>", [](CBVXmlParser& x) { return x.AddAttrib(u"y", nullptr); },
         "<a y=\"\"/>"},
        {"escaped", u"<a/>", [](CBVXmlParser& x) { return x.SetAttrib(u"v", u"<\"&'>"); },
         "<a v=\"&lt;&quot;&amp;&apos;&gt;\"/>"},
        {"int", u"<a/>", [](CBVXmlParser& x) { return x.AddAttrib(u"version", 820); }, "<a version=\"820\"/>"},
        {"u64", u"<a/>", [](CBVXmlParser& x) { return x.AddAttrib(u"n", UINT64_MAX); },
         "<a n=\"18446744073709551615\"/>"},
        {"i64", u"<a/>", [](CBVXmlParser& x) { return x.AddAttrib(u"n", int64_t(-5)); }, "<a n=\"-5\"/>"},
        {"double", u"<a/>", [](CBVXmlParser& x) { return x.AddAttrib(u"n", 1.5); }, "<a n=\"1.500000\"/>"},
        {"unsigned", u"<a/>", [](CBVXmlParser& x) { return x.AddAttrib(u"n", 7u); }, "<a n=\"7\"/>"},
        {"child", u"<r><c/></r>",
         [](CBVXmlParser& x) { return x.FindChildElem() && x.SetChildAttrib(u"k", 3) && x.AddChildAttrib(u"j", u"s"); },
         "<r><c k=\"3\" j=\"s\"/></r>"},
    };
    for (const Case& c : cases) {
        CBVXmlParser x;
        LoadAtRoot(x, c.doc);
        // Every setter in the table returns 1 on success; the "child" case chains three calls with
        // && so any failure shows as 0.
        EXPECT_EQ(1, c.set(x)) << c.what;
        EXPECT_EQ(c.expected, U8(x.GetDoc())) << c.what;
    }
}

TEST(XmlAttrib, SecondAddKeepsOneAttribute)
{
    CBVXmlParser x;
    x.AddElem(u"a");
    x.AddAttrib(u"k", u"1");
    // The second AddAttrib with the same name replaces the value, so there is only an attribute at
    // index 0. Indexes 1 and -1 give an empty name.
    x.AddAttrib(u"k", u"2");
    EXPECT_EQ("<a k=\"2\"/>\r\n", U8(x.GetDoc()));
    EXPECT_EQ("k", U8(x.GetAttribName(0)));
    EXPECT_EQ("", U8(x.GetAttribName(1)));
    EXPECT_EQ("", U8(x.GetAttribName(-1)));
}

TEST(XmlAttrib, ReadQuotesDecodingAndMissing)
{
    CBVXmlParser x;
    // Reading accepts single quotes and spaces around "=", and decodes named and numeric
    // references alike.
    LoadAtRoot(x, u"<a one='x&quot;y' two=\"&lt;&#x4E2D;\" three = \"3\"><c k=\"ck\"/></a>");
    EXPECT_EQ("x\"y", U8(x.GetAttrib(u"one")));
    EXPECT_EQ("<中", U8(x.GetAttrib(u"two")));
    EXPECT_EQ("3", U8(x.GetAttrib(u"three")));
    EXPECT_EQ("three", U8(x.GetAttribName(2)));
    // A name that differs only in case is missing. A missing attribute gives a non-null empty
    // string, never nullptr.
    const char16_t* missing = x.GetAttrib(u"ONE");
    ASSERT_NE(nullptr, missing);
    EXPECT_EQ("", U8(missing));
    EXPECT_EQ("", U8(x.GetAttrib(nullptr)));
    // No child position has been chosen yet, so the child attribute is empty until FindChildElem
    // picks c.
    EXPECT_EQ("", U8(x.GetChildAttrib(u"k")));
    x.FindChildElem();
    EXPECT_EQ("ck", U8(x.GetChildAttrib(u"k")));
    // Without a main element, or with a null name, SetAttrib writes nothing and returns 0.
    EXPECT_EQ(0, CBVXmlParser().SetAttrib(u"k", u"v"));
    EXPECT_EQ(0, x.SetAttrib(nullptr, u"v"));
}

TEST(XmlAttrib, ResultLivesUntilTheNextGetter)
{
    CBVXmlParser x;
    LoadAtRoot(x, u"<r a=\"first\"><c/></r>");
    // The returned pointer must stay readable across navigation and an edit of another element, up
    // to the next getter call.
    const char16_t* value = x.GetAttrib(u"a");
    x.FindChildElem();
    x.IntoElem();
    x.AddAttrib(u"z", u"1");
    EXPECT_EQ("first", U8(value));
    // A getter may be given an earlier result of its own buffer.
    x.OutOfElem();
    // GetAttribName(0) returns "a" in a buffer that GetAttrib is then given as its argument; the
    // expected "first" shows the input is still read correctly.
    EXPECT_EQ("first", U8(x.GetAttrib(x.GetAttribName(0))));
}

TEST(XmlSubDoc, GetSubDocTakesTrailingLineEnd)
{
    CBVXmlParser x;
    LoadAtRoot(x, u"<r>\r\n<f a=\"1\"><g/></f>\r\n<h/>x\r\n<i/></r>");
    x.IntoElem();
    x.FindElem();
    // GetSubDoc takes the CR LF right after the element. For h, followed by "x", only "<h/>" is
    // taken.
    EXPECT_EQ("<f a=\"1\"><g/></f>\r\n", U8(x.GetSubDoc()));
    x.FindElem();
    EXPECT_EQ("<h/>", U8(x.GetSubDoc()));
    x.ResetPos();
    x.FindElem();
    x.FindChildElem();
    EXPECT_EQ("<f a=\"1\"><g/></f>\r\n", U8(x.GetChildSubDoc()));
    // A parser with no main element gives an empty sub-document.
    EXPECT_EQ("", U8(CBVXmlParser().GetSubDoc()));
}

TEST(XmlSubDoc, AddSubDocResultsAndText)
{
    struct Case {
        const char16_t* text;
        int result;
        const char* expected;
        const char* mainTag;
    };
    // Result 1 needs exactly one element, with only whitespace, a declaration or comments around
    // it. Two elements or an unclosed one still insert the text but return 0. Text without an
    // element is inserted and leaves x main, while empty or null adds nothing.
    const Case cases[] = {
        {u"<f a=\"1\"><g/></f>", 1, "<r>\r\n<x/>\r\n<f a=\"1\"><g/></f>\r\n</r>", "f"},
        {u"\r\n  <f/>\r\n", 1, "<r>\r\n<x/>\r\n<f/>\r\n</r>", "f"},
        {u"<?xml version=\"1.0\"?><f/><!--c-->", 1, "<r>\r\n<x/>\r\n<f/>\r\n</r>", "f"},
        {u"<f/> <g/>", 0, "<r>\r\n<x/>\r\n<f/> <g/>\r\n</r>", "f"},
        {u"<f><g/>", 0, "<r>\r\n<x/>\r\n<f><g/></r>", "f"},
        {u"just text", 0, "<r>\r\n<x/>\r\njust text</r>", "x"},
        {u"", 0, "<r>\r\n<x/>\r\n</r>", "x"},
        {nullptr, 0, "<r>\r\n<x/>\r\n</r>", "x"},
    };
    for (const Case& c : cases) {
        CBVXmlParser x;
        LoadAtRoot(x, u"<r>\r\n<x/>\r\n</r>");
        x.IntoElem();
        x.FindElem(u"x");
        // The expected document doubles as the trace label, since the input alone does not show
        // where it went.
        EXPECT_EQ(c.result, x.AddSubDoc(c.text)) << c.expected;
        EXPECT_EQ(c.expected, U8(x.GetDoc()));
        EXPECT_EQ(c.mainTag, U8(x.GetTagName())) << c.expected;
    }
}

TEST(XmlSubDoc, FilterSetWrittenAndReadBack)
{
    CBVXmlParser set;
    set.AddElem(u"FilterSet");
    set.IntoElem();
    // A sub-document that already ends with CR LF gets no second line end; the written text below
    // shows one per Filter.
    EXPECT_EQ(1, set.AddSubDoc(u"<Filter name=\"a\"/>\r\n"));
    EXPECT_EQ(1, set.AddSubDoc(u"<Filter name=\"b\"><Rule/></Filter>"));
    set.OutOfElem();
    EXPECT_EQ("<FilterSet>\r\n<Filter name=\"a\"/>\r\n<Filter name=\"b\"><Rule/></Filter>\r\n</FilterSet>\r\n",
              U8(set.GetDoc()));

    CBVXmlParser reader;
    ASSERT_EQ(1, reader.SetDoc(set.GetDoc()));
    reader.FindElem(u"FilterSet");
    reader.IntoElem();
    std::string names;
    while (reader.FindElem(u"Filter")) {
        CBVXmlParser one;
        // Each GetSubDoc result is one complete element, so it loads as a well-formed document on
        // its own.
        ASSERT_EQ(1, one.SetDoc(reader.GetSubDoc()));
        one.FindElem();
        names += U8(one.GetAttrib(u"name"));
    }
    EXPECT_EQ("ab", names);
}

TEST(XmlSubDoc, InsertAndChildForms)
{
    CBVXmlParser x;
    // AddChildSubDoc needs a main element as parent, so it fails on the empty parser.
    EXPECT_EQ(0, x.AddChildSubDoc(u"<c/>"));
    LoadAtRoot(x, u"<r>\r\n<a/>\r\n</r>");
    // The added sub-document goes after the last child and becomes the child position, so IntoElem
    // then makes c main.
    EXPECT_EQ(1, x.AddChildSubDoc(u"<c/>"));
    EXPECT_EQ("c", U8(x.GetChildTagName()));
    x.IntoElem();
    EXPECT_EQ("c", U8(x.GetTagName()));
    x.ResetMainPos();
    x.FindElem(u"a");
    EXPECT_EQ(1, x.InsertSubDoc(u"<i/>"));
    EXPECT_EQ("i", U8(x.GetTagName()));
    EXPECT_EQ("<r>\r\n<i/>\r\n<a/>\r\n<c/>\r\n</r>", U8(x.GetDoc()));
    // Elements of a sub-document are indexed with their children.
    x.ResetMainPos();
    // With no main the text goes last. It holds two top-level elements, so the result is 0, yet m,
    // its child n and o are all indexed.
    EXPECT_EQ(0, x.AddSubDoc(u"<m><n k=\"1\"/></m><o/>"));
    x.ResetMainPos();
    ASSERT_EQ(1, x.FindElem(u"m"));
    ASSERT_EQ(1, x.FindChildElem(u"n"));
    EXPECT_EQ("1", U8(x.GetChildAttrib(u"k")));
    ASSERT_EQ(1, x.FindElem(u"o"));
}

TEST(XmlData, SetDataForms)
{
    struct Case {
        int flags;
        const char16_t* text;
        const char* written;
        const char* readBack;
    };
    // Flags 0 escape <, & and > but not quotes. Flags 1 write CDATA, splitting "]]>" across two
    // sections: "x]]" closes, and a new section starts with ">y<&". Flags 8 keep well-formed
    // references and escape a bare &. Flags 0x100 also escape quotes.
    const Case cases[] = {
        {0, u"a<b&c>\"'\r\n", "a&lt;b&amp;c&gt;\"'\r\n", "a<b&c>\"'\r\n"},
        {1, u"x]]>y<&", "<![CDATA[x]]]]><![CDATA[>y<&]]>", "x]]>y<&"},
        {8, u"&amp; & &#65; &#x4e2d; &x", "&amp; &amp; &#65; &#x4e2d; &amp;x", "& & A 中 &x"},
        {0x100, u"\"'&", "&quot;&apos;&amp;", "\"'&"},
        {0, u"", "", ""},
    };
    for (const Case& c : cases) {
        CBVXmlParser x;
        LoadAtRoot(x, u"<r><e/><f/></r>");
        x.FindChildElem(u"e");
        ASSERT_EQ(1, x.SetChildData(c.text, c.flags)) << c.written;
        EXPECT_EQ("<r><e>" + std::string(c.written) + "</e><f/></r>", U8(x.GetDoc()));
        // Whatever form was written, reading back gives the text that was given.
        EXPECT_EQ(c.readBack, U8(x.GetChildData())) << c.written;
        // The element after the edited one is still found where it is now.
        ASSERT_EQ(1, x.FindChildElem(u"f"));
        EXPECT_EQ("<f/>", U8(x.GetChildSubDoc()));
    }
}

TEST(XmlData, ElementWithChildrenTakesNoData)
{
    CBVXmlParser x;
    // An element holding a child takes no data: GetData ignores its text, SetData returns 0 and
    // the document is left alone.
    LoadAtRoot(x, u"<r>text<c/></r>");
    EXPECT_EQ("", U8(x.GetData()));
    EXPECT_EQ(0, x.SetData(u"x"));
    EXPECT_EQ("<r>text<c/></r>", U8(x.GetDoc()));
    EXPECT_EQ(0, CBVXmlParser().SetData(u"x"));
}

TEST(XmlData, ReplacesMixedContent)
{
    CBVXmlParser x;
    LoadAtRoot(x, u"<e>a<!-- c -->b<![CDATA[<&>]]>c<?pi x?>&lt;</e>");
    // Data gathers the text parts: comments and processing instructions are dropped, CDATA content
    // is taken as is, and references are decoded. SetData then replaces all of it.
    EXPECT_EQ("ab<&>c<", U8(x.GetData()));
    ASSERT_EQ(1, x.SetData(u"new"));
    EXPECT_EQ("<e>new</e>", U8(x.GetDoc()));
}

TEST(XmlRemove, MainAndChild)
{
    CBVXmlParser x;
    LoadAtRoot(x, u"<r>\r\n<a/>\r\n<b><c/></b>\r\n<d/>\r\n</r>\r\n");
    x.IntoElem();
    x.FindElem(u"b");
    // Removing b takes its CR LF and children too, and the previous sibling a becomes main.
    ASSERT_EQ(1, x.RemoveElem());
    EXPECT_EQ("<r>\r\n<a/>\r\n<d/>\r\n</r>\r\n", U8(x.GetDoc()));
    EXPECT_EQ("a", U8(x.GetTagName()));
    ASSERT_EQ(1, x.FindElem());
    EXPECT_EQ("d", U8(x.GetTagName()));
    x.ResetMainPos();
    x.FindElem();
    ASSERT_EQ(1, x.RemoveElem());
    // Removing the first child leaves no main, so the next FindElem starts at the first remaining
    // sibling.
    EXPECT_EQ("", U8(x.GetTagName()));
    ASSERT_EQ(1, x.FindElem());
    EXPECT_EQ("d", U8(x.GetTagName()));
    x.OutOfElem();
    x.ResetChildPos();
    ASSERT_EQ(1, x.FindChildElem(u"d"));
    ASSERT_EQ(1, x.RemoveChildElem());
    // RemoveChildElem clears the child position, so a second call has nothing to remove.
    EXPECT_EQ("", U8(x.GetChildTagName()));
    EXPECT_EQ(0, x.RemoveChildElem());
    EXPECT_EQ("<r>\r\n</r>\r\n", U8(x.GetDoc()));
    // Once r has only its line end left, a new child goes inside it with its own CR LF.
    ASSERT_EQ(1, x.AddChildElem(u"n"));
    EXPECT_EQ("<r>\r\n<n/>\r\n</r>\r\n", U8(x.GetDoc()));
    x.ResetPos();
    x.FindElem();
    ASSERT_EQ(1, x.RemoveElem());
    // Removing the only top-level element empties the whole document.
    EXPECT_EQ("", U8(x.GetDoc()));
    EXPECT_EQ(0, x.RemoveElem());
}

TEST(XmlPositions, SaveAndRestore)
{
    CBVXmlParser x;
    LoadAtRoot(x, u"<r><a><a1/></a><b/></r>");
    // A null name and "" share one slot: what is saved here is what RestorePos(u"") brings back
    // below.
    EXPECT_EQ(1, x.SavePos(nullptr)); // main r
    x.FindChildElem(u"a");
    EXPECT_EQ(1, x.SavePos(u"child"));
    x.IntoElem();
    x.IntoElem();
    // The first IntoElem makes a main, and the second steps into a with no main, so the saved
    // parent is a with no element chosen.
    EXPECT_EQ(1, x.SavePos(u"parent")); // parent a, no main
    x.ResetPos();

    ASSERT_EQ(1, x.RestorePos(u"child"));
    EXPECT_EQ("r", U8(x.GetTagName()));
    EXPECT_EQ("a", U8(x.GetChildTagName()));
    ASSERT_EQ(1, x.RestorePos(u""));
    EXPECT_EQ("r", U8(x.GetTagName()));
    EXPECT_EQ("", U8(x.GetChildTagName()));
    ASSERT_EQ(1, x.RestorePos(u"parent"));
    EXPECT_EQ("", U8(x.GetTagName()));
    ASSERT_EQ(1, x.FindElem());
    EXPECT_EQ("a1", U8(x.GetTagName()));
    ASSERT_EQ(1, x.OutOfElem());
    EXPECT_EQ("a", U8(x.GetTagName()));

    EXPECT_EQ(0, x.RestorePos(u"unknown"));
    // A removed element cannot be restored.
    x.RemoveElem();
    // The element saved as parent was just removed, so that saved position cannot come back.
    EXPECT_EQ(0, x.RestorePos(u"parent"));
    x.SetDoc(u"<r/>");
    // SetDoc drops every saved position, including the nameless one.
    EXPECT_EQ(0, x.RestorePos(nullptr));
}

TEST(XmlText, DecodingOfReferences)
{
    struct Case {
        const char16_t* raw;
        const char* decoded;
    };
    // Named references match case-insensitively, and numeric ones take decimal or hex with leading
    // zeros. Code points 0, above 0x10FFFF or in the surrogate range stay literal, as do empty or
    // bad digits, unknown names, a missing ";" and a bare "&".
    const Case cases[] = {
        {u"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {u"&LT;&Amp;&QUOT;", "<&\""},
        {u"&#65;&#x42;&#X43;&#0067;", "ABCC"},
        {u"&#x1F600;&#128512;", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
        {u"&nbsp;&copy;&eacute;&Eacute;&euro;&hearts;&Omega;&omega;",
         "\u00A0\u00A9\u00E9\u00C9\u20AC\u2665\u03A9\u03C9"},
        {u"&EACUTE;&NBSP;", "\u00C9\u00A0"},
        {u"&#0;&#x110000;&#xD800;&#;&#x;&#12a;", "&#0;&#x110000;&#xD800;&#;&#x;&#12a;"},
        {u"&unknown;&thetasymxx;&amp", "&unknown;&thetasymxx;&amp"},
        {u"&alefsym;&#x0000041;", "\u2135A"},
        {u"& a &&amp;", "& a &&"},
        {u"&\u00e9;", "&\u00e9;"},
    };
    for (const Case& c : cases) {
        CBVXmlParser x;
        // The same raw text goes in an attribute and as content, so both decoders are checked
        // against one expectation. No raw case contains a double quote that would end the
        // attribute.
        std::u16string doc = u"<e a=\"" + std::u16string(c.raw) + u"\">" + c.raw + u"</e>";
        LoadAtRoot(x, doc.c_str());
        EXPECT_EQ(c.decoded, U8(x.GetData())) << U8(c.raw);
        EXPECT_EQ(c.decoded, U8(x.GetAttrib(u"a"))) << U8(c.raw);
    }
}

TEST(XmlText, RoundTripOfAddedTexts)
{
    // The texts cover markup characters, CR LF and tab, characters outside the BMP, things that
    // look like references, and CDATA delimiters. All must survive being written and reparsed.
    const std::u16string texts[] = {
        u"a<b&c",
        u"\"quoted\" 'single' > & <",
        u"line\r\nbreak\ttab",
        U16("\xF0\x9F\x98\x80 surrogates and \xE4\xB8\xAD"),
        u"&amp; already escaped &#65;",
        u"]]> and <![CDATA[",
    };
    for (const std::u16string& t : texts) {
        CBVXmlParser x;
        x.AddElem(u"e", t.c_str());
        x.AddAttrib(u"v", t.c_str());
        CBVXmlParser y;
        // A result of 1 shows the written text is well-formed. It also shows the escaping kept
        // "&amp;" and "]]>" from being read as markup.
        ASSERT_EQ(1, y.SetDoc(x.GetDoc())) << U8(t.c_str());
        y.FindElem();
        EXPECT_EQ(U8(t.c_str()), U8(y.GetData()));
        EXPECT_EQ(U8(t.c_str()), U8(y.GetAttrib(u"v")));
    }
}

TEST(XmlMalformed, ResultAndUsableDocument)
{
    struct Case {
        const char16_t* text;
        int result;
        const char* topLevel; // tags that FindElem(null) finds
    };
    // Only a single root, optionally with declaration, comments, DOCTYPE or CDATA, gives 1.
    // Several roots, unclosed or mismatched tags, unquoted or unspaced attributes, a raw "<", an
    // open comment, or a space before ">" in an end tag all give 0.
    const Case cases[] = {
        {u"", 0, ""},
        {u"<a/>", 1, "a "},
        {u"<?xml version=\"1.0\"?>\r\n<!-- c -->\r\n<a>t</a>\r\n<!-- end -->", 1, "a "},
        {u"<!DOCTYPE a [<!ENTITY e \"<x>\">]><a/>", 1, "a "},
        {u"<a><![CDATA[<b>]]></a>", 1, "a "},
        {u"<a/><b/>", 0, "a b "},
        {u"<a>", 0, "a "},
        {u"<a><b><c/></a>", 0, "a "},
        {u"<a></b></a>", 0, "a "},
        {u"</a><b/>", 0, "b "},
        {u"<a x=1/>", 0, "a "},
        {u"<a x=\"1\"y=\"2\"/>", 0, "a "},
        {u"<a>1 < 2</a>", 0, "a "},
        {u"<a><!-- open", 0, "a "},
        {u"<a b=\"<\"/>", 0, "a "},
        {u"<a", 0, ""},
        {u"text only", 0, ""},
        {u"<a></a ><b/ >", 0, "a b "},
    };
    for (const Case& c : cases) {
        CBVXmlParser x;
        EXPECT_EQ(c.result, x.SetDoc(c.text)) << U8(c.text);
        // The text is kept exactly as given, even when SetDoc returns 0.
        EXPECT_EQ(U8(c.text), U8(x.GetDoc()));
        std::string found;
        while (x.FindElem())
            found += U8(x.GetTagName()) + " ";
        // Elements are still found in malformed text; "<a" and plain text give none.
        EXPECT_EQ(c.topLevel, found) << U8(c.text);
        // Still editable.
        x.ResetPos();
        // After ResetPos, AddElem goes last at top level, and reading its data back shows the
        // index agrees with the changed text.
        EXPECT_EQ(1, x.AddElem(u"z", u"1"));
        EXPECT_EQ("1", U8(x.GetData()));
        x.ResetPos();
        // Cutting each top-level element out must work after the edit, whatever the input was.
        while (x.FindElem())
            x.GetSubDoc();
    }
}

TEST(XmlMalformed, UnclosedElementStaysNavigable)
{
    CBVXmlParser x;
    // The text ends inside c, so the result is 0, yet a, b and c are indexed and c's data runs to
    // the end of the text.
    EXPECT_EQ(0, x.SetDoc(u"<a><b k=\"1\"/><c>text"));
    ASSERT_EQ(1, x.FindElem(u"a"));
    ASSERT_EQ(1, x.IntoElem());
    ASSERT_EQ(1, x.FindElem(u"b"));
    EXPECT_EQ("1", U8(x.GetAttrib(u"k")));
    ASSERT_EQ(1, x.FindElem(u"c"));
    EXPECT_EQ("text", U8(x.GetData()));
    EXPECT_EQ(1, x.AddChildElem(u"d"));
    EXPECT_EQ(1, x.SetAttrib(u"n", u"v"));
    // d is appended after c's text with a CR LF and no end tags are made up. The attribute goes
    // into c's start tag.
    EXPECT_EQ("<a><b k=\"1\"/><c n=\"v\">text<d/>\r\n", U8(x.GetDoc()));
}

TEST(XmlMalformed, DeepNestingNeedsNoStack)
{
    // A million nested levels: loading, walking, editing, copying and removing must all finish at
    // that depth.
    constexpr size_t kDepth = 1000000;
    std::u16string open;
    // Each "<a>" is three UTF-16 units.
    open.reserve(kDepth * 3);
    for (size_t i = 0; i < kDepth; ++i)
        open += u"<a>";
    CBVXmlParser x;
    EXPECT_EQ(0, x.SetDoc(open.c_str()));
    // Each pass finds the only a under the current parent and steps into it, going 1000 levels
    // down.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(1, x.FindElem(u"a"));
        ASSERT_EQ(1, x.IntoElem());
    }
    EXPECT_EQ(1, x.AddElem(u"x"));

    std::u16string closed = open;
    for (size_t i = 0; i < kDepth; ++i)
        closed += u"</a>";
    // With every end tag in place the same depth is well-formed and loads with 1.
    EXPECT_EQ(1, x.SetDoc(closed.c_str()));
    x.FindElem();
    // The outermost a holds a child, so it has no data.
    EXPECT_EQ("", U8(x.GetData()));
    x.IntoElem();
    x.FindElem();
    EXPECT_EQ(1, x.SetAttrib(u"k", u"v"));
    CBVXmlParser copy;
    // The copy is taken after the attribute edit and must keep it after x removes everything.
    copy = x;
    x.ResetPos();
    x.FindElem();
    EXPECT_EQ(1, x.RemoveElem());
    EXPECT_EQ("", U8(x.GetDoc()));
    EXPECT_EQ("v", U8(copy.GetAttrib(u"k")));
}

TEST(XmlCopy, AssignmentIsDeep)
{
    CBVXmlParser a;
    LoadAtRoot(a, u"<r><c/></r>");
    a.FindChildElem();
    a.SavePos(u"s");
    CBVXmlParser b;
    b.SetDoc(u"<other/>");
    // Assignment replaces b's own document with a's text, positions and saved names. Later changes
    // to a do not reach b.
    b = a;
    a.SetAttrib(u"k", u"v");
    a.RemoveChildElem();
    EXPECT_EQ("<r><c/></r>", U8(b.GetDoc()));
    EXPECT_EQ("c", U8(b.GetChildTagName()));
    b.ResetPos();
    // The saved name "s" came with the copy, so b can restore the child position after ResetPos.
    EXPECT_EQ(1, b.RestorePos(u"s"));
    EXPECT_EQ("c", U8(b.GetChildTagName()));
    // The copy constructor is just as independent: clearing b leaves c's text.
    CBVXmlParser c(b);
    b.SetDoc(nullptr);
    EXPECT_EQ("<r><c/></r>", U8(c.GetDoc()));
    CBVXmlParser& same = c;
    // Self-assignment through a reference must keep the document and main element.
    c = same;
    EXPECT_EQ("r", U8(c.GetTagName()));
}

TEST(XmlDocument, SetDocReplacesAndClears)
{
    CBVXmlParser x;
    x.SetDoc(u"<a><b/></a>");
    x.FindElem();
    x.SavePos(u"p");
    // A null text returns 0 and clears the text, positions and saved names alike.
    EXPECT_EQ(0, x.SetDoc(nullptr));
    EXPECT_EQ("", U8(x.GetDoc()));
    EXPECT_EQ(0, x.FindElem());
    EXPECT_EQ(0, x.RestorePos(u"p"));
    EXPECT_EQ(1, x.SetDoc(u"<c/>"));
    EXPECT_EQ(1, x.FindElem(u"c"));
    // A text taken from the object itself.
    EXPECT_EQ(1, x.SetDoc(x.GetDoc()));
    EXPECT_EQ("<c/>", U8(x.GetDoc()));
}

} // namespace
