// What the DNS analysis reads of a DNS message (RFC 1035): the header
// fields it judges by and the query name, with compression pointers
// followed. Everything is read within the bytes at hand, which come from
// outside; no Qt here, the fuzz build runs it.
#pragma once

#include <cstdint>

constexpr int kDnsHeaderLength = 12;
constexpr int kDnsMaxNameUnits = 255;
// No name of 255 units needs more: each pointer of a real name leads to at
// least one label, and 255 units hold at most 128 labels. A longer chain is
// a loop or made to waste time.
constexpr int kDnsMaxPointers = 128;

// A name as its labels' bytes, "." between labels, each byte one UTF-16
// unit of the same value.
struct DnsName {
    uint8_t units[kDnsMaxNameUnits];
    int length;
};

// Reads the name that starts at `position` of a message of which `length`
// bytes are at hand. Returns the number of bytes the name occupies there,
// or 0 with an empty name when it cannot be read: a position outside the
// message, the root name (also behind a pointer), a label or pointer past
// the end, a pointer that leads back to where reading already started,
// more than kDnsMaxPointers pointers, or a text over kDnsMaxNameUnits.
int ReadDnsName(const uint8_t* message, int length, int position, DnsName* name);

struct DnsMessageFacts {
    uint16_t transactionId;
    bool response;    // QR set
    uint8_t returnCode; // responses only
    // Queries: the first name; responses: the name of the last question
    // walked, empty when a question could not be walked.
    DnsName name;
};

// False when fewer than kDnsHeaderLength bytes are at hand, or for a query
// whose name cannot be read.
bool ReadDnsMessage(const uint8_t* message, int length, DnsMessageFacts* facts);
