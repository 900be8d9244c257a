// Arbitrary bytes from a mail server: split into replies as they arrive in
// pieces, each reply's extensions looked up, each text read as a
// DIGEST-MD5 challenge. Replies must keep their limits and a challenge's
// quoted values must read back the same.
#include "smtpprotocol.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The first byte decides how the rest arrives: in pieces of that size.
    const size_t piece = size ? 1 + data[0] % 64 : 1;
    std::string buffer;
    for (size_t at = size ? 1 : 0; at < size; at += piece) {
        buffer.append(input, at, piece);
        while (true) {
            const size_t before = buffer.size();
            SmtpReply reply;
            const SmtpReplyStatus status = takeSmtpReply(buffer, reply);
            if (status != SmtpReplyStatus::Complete) {
                if (status == SmtpReplyStatus::NeedMore && buffer.size() != before)
                    std::abort();
                if (status != SmtpReplyStatus::NeedMore)
                    buffer.clear();
                break;
            }
            if (reply.lines.empty() || reply.lines.size() > kSmtpMaxLines || reply.code < 0 || reply.code > 999 ||
                buffer.size() >= before)
                std::abort();
            std::vector<std::string> parameters;
            smtpExtension(reply, "AUTH", &parameters);
            for (const std::string& line : reply.lines) {
                if (line.size() > kSmtpMaxLine)
                    std::abort();
                std::map<std::string, std::string> fields;
                if (!parseDigestChallenge(line, fields))
                    continue;
                // Quoted again, every value reads back unchanged.
                std::string again;
                for (const auto& field : fields)
                    again += (again.empty() ? "" : ",") + field.first + "=" + quoteDigestValue(field.second);
                std::map<std::string, std::string> back;
                if (!again.empty() && again.size() <= 2048 && (!parseDigestChallenge(again, back) || back != fields))
                    std::abort();
            }
        }
    }
    std::map<std::string, std::string> fields;
    parseDigestChallenge(input, fields);
    return 0;
}
