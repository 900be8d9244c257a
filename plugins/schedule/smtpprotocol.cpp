/*
 * Reads what a mail server sends, in plain C++. takeSmtpReply cuts one complete reply, of one line
 * or several, off the front of a receive buffer. smtpExtension looks up a keyword in the lines of
 * a parsed EHLO reply. parseDigestChallenge splits a DIGEST-MD5 challenge into lower-cased names
 * and unquoted values, and quoteDigestValue does the matching escaping for a response. The helpers
 * split only on space, tab, CR and LF and lower-case byte by byte, so no locale or encoding rules
 * apply. takeSmtpReply and parseDigestChallenge cap the input they read and report failure when it
 * is larger.
 */
#include "smtpprotocol.h"

#include <cctype>

namespace {

// parseDigestChallenge refuses a challenge longer than this before reading it, returning false
// with fields empty.
constexpr std::size_t kMaxChallenge = 2048;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Each char is cast to unsigned char before tolower, because passing a negative char value to it
// is undefined behaviour.
std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void skipSpace(const std::string& text, std::size_t& at)
{
    while (at < text.size() && isSpace(text[at]))
        ++at;
}

// Runs of separators give no empty words, so " AUTH  LOGIN " gives {AUTH, LOGIN}.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t at = 0;
    while (true) {
        skipSpace(text, at);
        if (at >= text.size())
            return result;
        const std::size_t start = at;
        while (at < text.size() && !isSpace(text[at]))
            ++at;
        result.push_back(text.substr(start, at - start));
    }
}

} // namespace

// Lines are parsed into a local reply and the buffer is erased only when the final line (separator
// space) is reached. NeedMore, Malformed and TooLong therefore leave both buffer and reply
// untouched.
SmtpReplyStatus takeSmtpReply(std::string& buffer, SmtpReply& reply)
{
    SmtpReply parsed;
    std::size_t at = 0;
    while (true) {
        const std::size_t end = buffer.find('\n', at);
        // With no newline yet, the unfinished tail is still held to kSmtpMaxLine, so a server that
        // never ends a line is stopped with TooLong instead of filling the buffer.
        if (end == std::string::npos)
            return buffer.size() - at > kSmtpMaxLine ? SmtpReplyStatus::TooLong : SmtpReplyStatus::NeedMore;
        std::size_t lineEnd = end;
        // A CR right before the LF is dropped, so CRLF and a bare LF end lines alike.
        if (lineEnd > at && buffer[lineEnd - 1] == '\r')
            --lineEnd;
        const std::size_t length = lineEnd - at;
        if (length > kSmtpMaxLine)
            return SmtpReplyStatus::TooLong;
        // Three digits are the least a line needs: "250" alone is taken as a final line with empty
        // text, since the separator then defaults to a space.
        if (length < 3 || !isDigit(buffer[at]) || !isDigit(buffer[at + 1]) || !isDigit(buffer[at + 2]))
            return SmtpReplyStatus::Malformed;
        // For example, "250-SIZE" gives 2*100 + 5*10 + 0 = 250.
        const int code = (buffer[at] - '0') * 100 + (buffer[at + 1] - '0') * 10 + (buffer[at + 2] - '0');
        const char separator = length > 3 ? buffer[at + 3] : ' ';
        if (separator != ' ' && separator != '-')
            return SmtpReplyStatus::Malformed;
        // Each line of a multi-line reply must repeat the first line's code, so "250-a" followed
        // by "251 b" is Malformed.
        if (!parsed.lines.empty() && code != parsed.code)
            return SmtpReplyStatus::Malformed;
        // This is checked before the line is appended, so at most kSmtpMaxLines lines are kept,
        // and a reply that needs one more line is TooLong.
        if (parsed.lines.size() >= kSmtpMaxLines)
            return SmtpReplyStatus::TooLong;
        parsed.code = code;
        // The text starts after the four-byte "NNN-" or "NNN " prefix, so "250 " gives an empty
        // text.
        parsed.lines.push_back(length > 4 ? buffer.substr(at + 4, length - 4) : std::string());
        at = end + 1;
        if (separator == ' ') {
            buffer.erase(0, at);
            reply = std::move(parsed);
            return SmtpReplyStatus::Complete;
        }
    }
}

// The keyword is compared lower-cased, so "auth" finds "AUTH". The first line that matches wins.
// When parameters is given, it is cleared and then receives the words after the keyword.
bool smtpExtension(const SmtpReply& ehlo, const std::string& keyword, std::vector<std::string>* parameters)
{
    const std::string wanted = lower(keyword);
    // The first line greets; extensions follow.
    for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
        std::string line = ehlo.lines[i];
        const std::size_t equals = line.find('=');
        const std::size_t space = line.find(' ');
        // Only the first '=' is turned into a space, and only when no space comes before it.
        // "AUTH=LOGIN PLAIN" then reads as "AUTH LOGIN PLAIN", while "SIZE 10=x" keeps its '='.
        if (equals != std::string::npos && (space == std::string::npos || equals < space))
            line[equals] = ' ';
        std::vector<std::string> parts = words(line);
        if (parts.empty() || lower(parts.front()) != wanted)
            continue;
        if (parameters) {
            parameters->clear();
            for (std::size_t p = 1; p < parts.size(); ++p)
                parameters->push_back(parts[p]);
        }
        return true;
    }
    return false;
}

// Each element is read as name, '=', value, then a comma or the end. fields is cleared first, so
// on false it may still hold the pairs read before the failure. An empty or all-comma challenge
// gives false, because no pair was read.
bool parseDigestChallenge(const std::string& challenge, std::map<std::string, std::string>& fields)
{
    fields.clear();
    if (challenge.size() > kMaxChallenge)
        return false;
    std::size_t at = 0;
    while (true) {
        skipSpace(challenge, at);
        // Empty list elements are allowed.
        while (at < challenge.size() && challenge[at] == ',') {
            ++at;
            skipSpace(challenge, at);
        }
        if (at >= challenge.size())
            return !fields.empty();
        const std::size_t nameStart = at;
        while (at < challenge.size() && challenge[at] != '=' && challenge[at] != ',' && !isSpace(challenge[at]))
            ++at;
        const std::string name = lower(challenge.substr(nameStart, at - nameStart));
        skipSpace(challenge, at);
        // After a name only spaces may come before '=', so "realm" alone or "realm,x=1" fails.
        if (name.empty() || at >= challenge.size() || challenge[at] != '=')
            return false;
        ++at;
        skipSpace(challenge, at);
        std::string value;
        // Inside quotes a backslash takes the next byte as it is, so "a\"b" reads as a"b. A
        // backslash at the very end, or a missing closing quote, fails.
        if (at < challenge.size() && challenge[at] == '"') {
            ++at;
            bool closed = false;
            while (at < challenge.size()) {
                char c = challenge[at++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (at >= challenge.size())
                        return false;
                    c = challenge[at++];
                }
                value.push_back(c);
            }
            if (!closed)
                return false;
        } else {
            // An unquoted value ends at a comma or at whitespace.
            const std::size_t valueStart = at;
            while (at < challenge.size() && challenge[at] != ',' && !isSpace(challenge[at]))
                ++at;
            value = challenge.substr(valueStart, at - valueStart);
        }
        // emplace leaves an existing key alone, which is how the first of repeated names is kept.
        fields.emplace(name, value);
        skipSpace(challenge, at);
        // Only spaces may come between a value and the next comma, so "a=1 b=2" fails.
        if (at < challenge.size() && challenge[at] != ',')
            return false;
    }
}

// Only '"' and '\' get a backslash in front, the inverse of the quoted-value reading above: a"b
// becomes "a\"b".
std::string quoteDigestValue(const std::string& value)
{
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}
