// What callers change in the engine: user-defined protocols, custom lookup
// tables (XML texts) and the lookup-table settings records built on both.
#pragma once

#include "PREEngine.h"

#include <memory>
#include <string>
#include <vector>

class CBVXmlParser;

// ---- User-defined protocols ---------------------------------------------------

// One userDefinedProtocol element, or one settings record of a protocol
// numbered 50000 or more.
struct CUserProtocolItem {
    std::u16string name;
    uint16_t number = 0;
    int32_t layer = 0;
    std::u16string longName;
    std::u16string shortName;
    std::u16string packetsListName;
    std::u16string color;  // as written; read at registration
};

// "BVUDP_" and the name, separators turned into "_", runs of "_" shortened,
// upper-cased.
std::u16string MakeUserProtocolId(const std::u16string& name);
// Reads a userDefinedProtocols text; 0 when it is not well-formed or has no
// such top element.
int ParseUserProtocolText(const char16_t* text, std::vector<CUserProtocolItem>& items);
// Adds the protocol to the catalogue (the caller holds the engine lock and
// passes a number of 50000 or more); 0 when its id is taken or memory ran out.
int RegisterUserProtocol(const CUserProtocolItem& item);

// ---- Custom lookup tables ------------------------------------------------------

struct PRELookupTableItem {
    std::u16string keys;  // key-list text
    uint16_t protocol = 0;
};

struct PRELookupTableGroup {
    std::u16string name;  // a table name, or "TcpUdpPortTable" for both port tables
    std::vector<PRELookupTableItem> items;
};

// The in-memory form of a lookupTables text. The writer's document lives
// with the list, and so does the text it returns.
struct PRELookupTableGroupList {
    PRELookupTableGroupList();
    ~PRELookupTableGroupList();
    std::vector<PRELookupTableGroup> groups;
    std::unique_ptr<CBVXmlParser> document;
};

int ReadLookupTablesXml(PRELookupTableGroupList& list, const char16_t* text);
// The text, owned by the list's document; null on failure.
const char16_t* WriteLookupTablesXml(PRELookupTableGroupList& list);
// Binds the group's items in one pending table; 0 for an unknown protocol,
// an empty key list or a key beyond the table.
int ApplyLookupTable(CLookupTableInfo* pending, const PRELookupTableGroup* group);
// Stores the text and applies every group to the pending set; 0 at the first
// failure (what was applied before it stays). Caller holds the engine lock.
int SetCustomLookupTables(const char16_t* text);
