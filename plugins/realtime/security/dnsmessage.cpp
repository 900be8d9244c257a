/*
 * Parses DNS wire format strictly within the given length. ReadDnsName walks labels and
 * compression pointers, copies the label bytes with dots between them, and returns how many bytes
 * the name takes at its start. ReadDnsMessage decodes the header, then reads the query name, or
 * for a response walks each question in turn.
 */
#include "dnsmessage.h"

#include <cstring>

namespace {

constexpr uint8_t kPointerBits = 0xC0;
constexpr int kQuestionTail = 4; // type and class after each question's name

// Every failure path clears the name, so a 0 result always comes with an empty name.
bool Fail(DnsName* name)
{
    name->length = 0;
    return false;
}

} // namespace

int ReadDnsName(const uint8_t* message, int length, int position, DnsName* name)
{
    name->length = 0;
    if (position < 0 || position >= length)
        return 0;
    // Where reading started: the position and every pointer's target.
    int starts[kDnsMaxPointers + 1];
    int startCount = 0;
    // At most kDnsMaxPointers+1 starts are stored: the first, plus one per pointer. The check
    // before each append holds this bound.
    starts[startCount++] = position;
    int occupied = 0;
    int at = position;
    bool atStart = true;
    for (;;) {
        if (at >= length)
            return Fail(name);
        const uint8_t byte = message[at];
        // A zero byte where reading starts is the root name, which is rejected even behind a
        // pointer.
        if (atStart && byte == 0)
            return Fail(name);
        atStart = false;
        if ((byte & kPointerBits) == kPointerBits) {
            if (at + 1 >= length || startCount > kDnsMaxPointers)
                return Fail(name);
            // A 14-bit offset made of the low six bits of this byte and all of the next byte.
            const int target = (byte & ~kPointerBits) << 8 | message[at + 1];
            // The occupied size ends after the first pointer. For example, a name at 12 with label
            // "a" and then a pointer at 14 occupies 14+2-12 = 4 bytes, wherever the pointer leads.
            if (occupied == 0)
                occupied = at + 2 - position;
            if (target >= length)
                return Fail(name);
            // Going back to any start already visited is a loop and fails.
            for (int i = 0; i < startCount; ++i) {
                if (starts[i] == target)
                    return Fail(name);
            }
            starts[startCount++] = target;
            at = target;
            atStart = true;
            continue;
        }
        if (byte == 0)
            break;
        // Masking keeps the low six bits, so a label is at most 63 bytes.
        const int label = byte & ~kPointerBits;
        if (at + 1 + label > length)
            return Fail(name);
        const int separator = name->length > 0 ? 1 : 0;
        if (name->length + separator + label > kDnsMaxNameUnits)
            return Fail(name);
        if (separator)
            name->units[name->length++] = '.';
        std::memcpy(name->units + name->length, message + at + 1, size_t(label));
        name->length += label;
        at += 1 + label;
    }
    if (occupied == 0)
        occupied = at + 1 - position;
    return occupied;
}

bool ReadDnsMessage(const uint8_t* message, int length, DnsMessageFacts* facts)
{
    facts->name.length = 0;
    if (!message || length < kDnsHeaderLength)
        return false;
    // The id is big-endian. QR is the top bit of byte 2, and the return code is the low four bits
    // of byte 3.
    facts->transactionId = uint16_t(message[0] << 8 | message[1]);
    facts->response = (message[2] & 0x80) != 0;
    facts->returnCode = message[3] & 0x0F;
    if (!facts->response)
        return ReadDnsName(message, length, kDnsHeaderLength, &facts->name) > 0;
    const int questions = message[4] << 8 | message[5];
    int position = kDnsHeaderLength;
    // Each question is a name followed by four bytes. Walking stops at the first question that
    // cannot be read or that overruns, and leaves the name empty, but the message is still
    // accepted.
    for (int i = 0; i < questions; ++i) {
        const int occupied = ReadDnsName(message, length, position, &facts->name);
        position += occupied + kQuestionTail;
        if (occupied == 0 || position > length) {
            facts->name.length = 0;
            break;
        }
    }
    return true;
}
