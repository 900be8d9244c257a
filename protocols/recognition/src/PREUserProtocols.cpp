// User-defined protocols: read from a userDefinedProtocols text and
// registered in the catalogue with numbers from 50000 and "BVUDP_" ids.
#include "PRESettings.h"

#include "BVXmlParser.h"
#include "bvtext.h"

#include <cstring>
#include <mutex>
#include <new>

namespace {

// Element names, compared without regard to case through TagIs: the top element of the text, and
// each protocol element inside it.
constexpr const char16_t* kUserProtocolsTag = u"userDefinedProtocols";
constexpr const char16_t* kUserProtocolTag = u"userDefinedProtocol";

bool TagIs(CBVXmlParser& document, const char16_t* tag)
{
    return bvtext::CompareNoCase(document.GetTagName(), tag) == 0;
}

// The child elements of one userDefinedProtocol element; a child met twice
// replaces what the first gave, others are skipped.
void ReadUserProtocolChildren(CBVXmlParser& document, CUserProtocolItem& item)
{
    // Each row pairs a child tag with the item field it fills, so one loop serves every child
    // kind; the tags are distinct, so at most one row matches a child.
    struct ChildText {
        const char16_t* tag;
        std::u16string CUserProtocolItem::*text;
    };
    static const ChildText kChildren[] = {
        {u"longName", &CUserProtocolItem::longName},
        {u"shortName", &CUserProtocolItem::shortName},
        {u"packetsListName", &CUserProtocolItem::packetsListName},
        {u"color", &CUserProtocolItem::color},
    };
    // Paired with OutOfElem below, so the parser is back at the protocol element when this
    // returns.
    document.IntoElem();
    while (document.FindElem()) {
        for (const ChildText& child : kChildren)
            if (TagIs(document, child.tag))
                item.*child.text = document.GetData();
    }
    document.OutOfElem();
}

CUserProtocolItem ReadUserProtocolElement(CBVXmlParser& document)
{
    CUserProtocolItem item;
    item.name = document.GetAttrib(u"name");
    // Only the low 16 bits of the parsed number are kept, so 115536 becomes 50000; numbers below
    // 50000 are refused later, by the callers that register.
    item.number = static_cast<uint16_t>(static_cast<uint32_t>(ParseDecimalNumber(document.GetAttrib(u"number"))));
    item.layer = static_cast<int32_t>(ParseDecimalNumber(document.GetAttrib(u"layer")));
    ReadUserProtocolChildren(document, item);
    return item;
}

void ReplaceAll(std::u16string& text, const char16_t* what, const char16_t* with)
{
    const size_t whatLength = bvtext::Length(what);
    const size_t withLength = bvtext::Length(with);
    // The search resumes after the inserted text, so the replacement is not searched again; "a  b"
    // with " " turned into "_" gives "a__b".
    for (size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + withLength))
        text.replace(at, whatLength, with);
}

// A copy the record owns, freed with delete[] when the record goes.
char16_t* CopyText(const std::u16string& text)
{
    char16_t* copy = new char16_t[text.size() + 1];
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return copy;
}

// A record of its own with every text owned; the id given is used as it is.
BVPRE_PROTOCOL_INFO* NewUserRecord(const CUserProtocolItem& item, const char16_t* id)
{
    std::unique_ptr<BVPRE_PROTOCOL_INFO> record(new BVPRE_PROTOCOL_INFO{});
    // The copies stay owned here until all five are made, so an allocation failing part way frees
    // those already made and the record.
    std::unique_ptr<char16_t[]> texts[5];
    texts[0].reset(CopyText(id));
    texts[1].reset(CopyText(item.name));
    texts[2].reset(CopyText(item.shortName));
    texts[3].reset(CopyText(item.longName));
    texts[4].reset(CopyText(item.packetsListName));
    record->number = item.number;
    record->builtIn = 0;
    // The colour text becomes a number only here, at registration.
    record->color = static_cast<uint32_t>(ParseKeyNumber(item.color.c_str()));
    record->layer = item.layer;
    record->id = texts[0].release();
    record->name = texts[1].release();
    record->shortName = texts[2].release();
    record->longName = texts[3].release();
    record->packetsListName = texts[4].release();
    return record.release();
}

// Undoes NewUserRecord: each text with delete[] as CopyText allocated it, then the record.
void DeleteUserRecord(const BVPRE_PROTOCOL_INFO* record)
{
    delete[] record->id;
    delete[] record->name;
    delete[] record->packetsListName;
    delete[] record->shortName;
    delete[] record->longName;
    delete record;
}

}  // namespace

std::u16string MakeUserProtocolId(const std::u16string& name)
{
    // Worked example: "a - b" gives "BVUDP_a - b", then "BVUDP_a_-_b" after spaces, "BVUDP_a___b"
    // after hyphens, "BVUDP_a_b" after shortening and "BVUDP_A_B" upper-cased; only ASCII a to z
    // change case.
    std::u16string id = u"BVUDP_" + name;
    for (const char16_t* separator : {u" ", u"/", u"&", u".", u"+", u"-", u","})
        ReplaceAll(id, separator, u"_");
    // Each pass turns every pair of underscores into one, so a run of n becomes (n+1)/2; three
    // passes bring runs of up to 8 down to one, while a run of 9 ends as 2.
    for (int pass = 0; pass < 3; ++pass) {
        std::u16string shortened;
        for (size_t i = 0; i < id.size(); ++i) {
            shortened.push_back(id[i]);
            if (id[i] == u'_' && i + 1 < id.size() && id[i + 1] == u'_')
                ++i;
        }
        id.swap(shortened);
    }
    for (char16_t& c : id)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return id;
}

int ParseUserProtocolText(const char16_t* text, std::vector<CUserProtocolItem>& items)
{
    // Cleared first, so a refused text leaves no items; a well-formed text with no protocol
    // elements succeeds with none.
    items.clear();
    CBVXmlParser document;
    if (!document.SetDoc(text) || !document.FindElem(kUserProtocolsTag))
        return 0;
    document.IntoElem();
    while (document.FindElem()) {
        if (TagIs(document, kUserProtocolTag))
            items.push_back(ReadUserProtocolElement(document));
    }
    return 1;
}

int RegisterUserProtocol(const CUserProtocolItem& item)
{
    if (item.number < BVPRE_FIRST_USER_PROTOCOL)
        return 0;
    CPREEngine& engine = PREEngine();
    // The mutex is recursive because callers such as BVPRE_SetUserDefinedProtocol already hold it
    // on this thread.
    std::lock_guard<std::recursive_mutex> guard(engine.Lock());
    try {
        const std::u16string id = MakeUserProtocolId(item.name);
        if (engine.GetProtocolInfoById(id.c_str()))
            return 0;
        // A record of this number already there is filled anew and keeps
        // its id and its place; the old one is retired with its texts.
        const BVPRE_PROTOCOL_INFO* existing = engine.GetProtocolInfo(item.number);
        // The existing id is copied into the new record, so the old record can go with its texts.
        BVPRE_PROTOCOL_INFO* record = NewUserRecord(item, existing ? existing->id : id.c_str());
        // On success the engine holds the record; when it is refused the record is still ours and
        // is freed here.
        if (existing ? engine.ReplaceProtocol(record) : engine.RegisterProtocol(record))
            return 1;
        DeleteUserRecord(record);
        return 0;
    } catch (...) {
        return 0;
    }
}

BV_EXTERN_C BVPRE_API int BVPRE_SetUserDefinedProtocol(const char16_t* text)
{
    if (!text || !text[0])
        return 0;
    CPREEngine& engine = PREEngine();
    try {
        std::lock_guard<std::recursive_mutex> guard(engine.Lock());
        std::vector<CUserProtocolItem> items;
        if (!ParseUserProtocolText(text, items))
            return 0;
        // Stored before the reset and the registrations, so the text stays even when an item is
        // then refused.
        engine.userProtocolsXml = text;
        engine.ResetEngine();
        for (const CUserProtocolItem& item : items) {
            // The first refused item ends the call with 0, and the items before it stay
            // registered; a number already in the catalogue, including one repeated in this text,
            // is refused here rather than refilled.
            if (item.number < BVPRE_FIRST_USER_PROTOCOL || engine.GetProtocolInfo(item.number) ||
                !RegisterUserProtocol(item))
                return 0;
        }
        return 1;
    } catch (...) {
        // Out of memory while reading the items or storing the text.
        return 0;
    }
}

BV_EXTERN_C BVPRE_API const char16_t* BVPRE_GetUserDefinedProtocol()
{
    // The pointer is into the stored string and lasts until the next text is stored.
    return PREEngine().userProtocolsXml.c_str();
}
