// Reading what a mail server sends: SMTP replies (one line or several)
// and the fields of a DIGEST-MD5 challenge. Plain C++ without Qt, so that
// the fuzz build runs it on arbitrary bytes.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct SmtpReply {
    int code = 0;
    // The text of each line after "NNN-" or "NNN ".
    std::vector<std::string> lines;
};

enum class SmtpReplyStatus { NeedMore, Complete, Malformed, TooLong };

// Longest reply line and most lines of one reply that are read; RFC 5321
// allows 512 bytes a line, servers send a few dozen lines.
constexpr std::size_t kSmtpMaxLine = 4096;
constexpr std::size_t kSmtpMaxLines = 256;

// Takes the first complete reply off the front of buffer (lines end in
// CRLF or LF). NeedMore leaves buffer as it is; Malformed and TooLong mean
// the dialogue cannot go on.
SmtpReplyStatus takeSmtpReply(std::string& buffer, SmtpReply& reply);

// The parameters of an EHLO extension keyword (case-insensitive), both as
// "AUTH LOGIN PLAIN" and the old "AUTH=LOGIN PLAIN"; false when the reply
// does not name it.
bool smtpExtension(const SmtpReply& ehlo, const std::string& keyword, std::vector<std::string>* parameters);

// The fields of a DIGEST-MD5 challenge: comma-separated name=value or
// name="quoted value" pairs, names in lower case; the first of repeated
// names is kept. False for text that does not read so.
bool parseDigestChallenge(const std::string& challenge, std::map<std::string, std::string>& fields);

// A value as a quoted string of a DIGEST-MD5 response.
std::string quoteDigestValue(const std::string& value);
