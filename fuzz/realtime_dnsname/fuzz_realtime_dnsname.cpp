// Arbitrary bytes as a DNS message, kept apart at its exact length so that
// a read past it is caught: the whole message as the DNS analysis reads it,
// then a name from every position of the first 64, as pointers may lead
// anywhere.
#include "dnsmessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65535)
        return 0;
    const std::vector<uint8_t> message(data, data + size);
    const int length = int(message.size());
    DnsMessageFacts facts;
    if (ReadDnsMessage(message.data(), length, &facts) && (facts.name.length < 0 || facts.name.length > kDnsMaxNameUnits))
        std::abort();
    for (int position = 0; position < length && position < 64; ++position) {
        DnsName name;
        const int occupied = ReadDnsName(message.data(), length, position, &name);
        if (occupied < 0 || occupied > length - position || name.length < 0 || name.length > kDnsMaxNameUnits ||
            (occupied == 0 && name.length != 0))
            std::abort();
    }
    return 0;
}
