/*
 * Tests the IPv4, TCP, UDP and ICMP checksum functions of bvnpl against hex-written datagrams.
 * Each function returns 0 when the stored checksum is right or the input cannot be checked, and
 * nonzero for a wrong one. BVNPL_CorrectChecksum turns the stored field and such a nonzero result
 * into the value to write back. BVNPL_VerifyChecksum separates the two meanings of 0 through its
 * return value. A randomized sweep compares the TCP sum with a plain reference sum at every length
 * and memory alignment.
 */
#include "bvnpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Reads two hex digits per byte; a trailing odd digit is dropped because the loop needs both
// characters of a pair.
std::vector<unsigned char> FromHex(const std::string& hex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Views the vector's bytes as an IP header without copying, so the vector must outlive every use
// of the pointer.
const PKT_IP* AsIp(const std::vector<unsigned char>& bytes) { return reinterpret_cast<const PKT_IP*>(bytes.data()); }

using ChecksumFunction = uint16_t (*)(const PKT_IP*, unsigned);

// IPv4 datagrams from the IP header on, some followed by Ethernet padding.
// The checksums were confirmed by tshark with checksum validation on
// (status good, and "should be" the same value once the field is spoilt).
const char* const kTcp = "450000311c4640004006529ac0a8010a0a000035c8220050123456789abcdef06018faf0e2940000020405b4"
                         "68656c6c6f";
const char* const kUdpPadded = "4500001d1c464000401152a3c0a8010a0a000035cf09003500090ab65a"
                               "0000000000000000000000000000000000";
const char* const kIcmp = "4500003d1c46400040015293c0a8010a0a0000350800e22504d20007000102030405060708090a0b0c0d0e0f"
                          "101112131415161718191a1b1c1d1e1f20";
const char* const kUdpBehindOptions = "4600002c1c4640004011bd8fc0a8010a0a0000359404000003e807d0001479e46f7074696f6e73"
                                      "2074657374";
// The textbook IPv4 header (192.168.0.1 -> 192.168.0.199, UDP, checksum 0xb861).
const char* const kTextbookHeader = "45000073000040004011b861c0a80001c0a800c7";

} // namespace

// For each golden packet, the stored field must verify, and each of three wrong values must be
// caught and then repaired back to the recorded value.
TEST(BvnplChecksum, GoldenPacketsVerifyAndSpoiltFieldsAreCorrected)
{
    struct Case {
        const char* name;
        const char* packet;
        ChecksumFunction function;
        size_t field;     // offset of the checksum field from the IP header
        uint16_t correct; // the field's value, big-endian as written
    } cases[] = {
        {"IPv4 header, textbook", kTextbookHeader, BVNPL_IpChecksum, 10, 0xb861},
        {"IPv4 header of the TCP segment", kTcp, BVNPL_IpChecksum, 10, 0x529a},
        {"IPv4 header with options", kUdpBehindOptions, BVNPL_IpChecksum, 10, 0xbd8f},
        {"TCP with options and an odd payload", kTcp, BVNPL_TcpChecksum, 36, 0xe294},
        {"UDP with Ethernet padding behind", kUdpPadded, BVNPL_UdpChecksum, 26, 0x0ab6},
        {"UDP behind IP options", kUdpBehindOptions, BVNPL_UdpChecksum, 30, 0x79e4},
        {"ICMP echo with an odd payload", kIcmp, BVNPL_IcmpChecksum, 22, 0xe225},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> packet = FromHex(c.packet);
        const unsigned length = static_cast<unsigned>(packet.size());
        // Checks the table's own big-endian value before any call, so a mistyped offset or
        // expected value stops that case instead of passing by chance.
        ASSERT_EQ(packet[c.field] << 8 | packet[c.field + 1], c.correct);
        EXPECT_EQ(c.function(AsIp(packet), length), 0) << "stored checksum is right";

        // The spoilt values include 0xFFFF and 0x0001, which sit at the edges of the
        // ones'-complement range.
        for (uint16_t spoilt : {0x1111, 0xFFFF, 0x0001}) {
            packet[c.field] = static_cast<unsigned char>(spoilt >> 8);
            packet[c.field + 1] = static_cast<unsigned char>(spoilt);
            const uint16_t result = c.function(AsIp(packet), length);
            EXPECT_NE(result, 0) << spoilt;
            // The field is read in host byte order, straight from memory; BVNPL_CorrectChecksum
            // works on that memory-order value and returns one to copy back unchanged.
            uint16_t stored; // as the decoder reads it from memory
            std::memcpy(&stored, &packet[c.field], 2);
            const uint16_t corrected = BVNPL_CorrectChecksum(stored, result);
            std::memcpy(&packet[c.field], &corrected, 2);
            EXPECT_EQ(packet[c.field] << 8 | packet[c.field + 1], c.correct) << spoilt;
            // After the repair, the whole packet must verify again, not just the two field bytes.
            EXPECT_EQ(c.function(AsIp(packet), length), 0);
        }
    }
}

TEST(BvnplChecksum, UnverifiableInputGivesNoVerdict)
{
    // Both checksums are broken on purpose, so every 0 expected below can only come from rejecting
    // the input.
    const std::vector<unsigned char> tcp = FromHex(kTcp);
    std::vector<unsigned char> spoilt = tcp;
    spoilt[36] ^= 0xFF; // wrong TCP checksum: any 0 below comes from the input check
    spoilt[10] ^= 0xFF; // and a wrong IP checksum
    struct Case {
        const char* name;
        std::vector<unsigned char> packet;
        unsigned length;
        ChecksumFunction function;
    } cases[] = {
        {"header cut short", spoilt, 19, BVNPL_IpChecksum},
        {"options beyond the length", FromHex(kUdpBehindOptions), 22, BVNPL_IpChecksum},
        {"segment cut short by the capture", spoilt, static_cast<unsigned>(spoilt.size() - 1), BVNPL_TcpChecksum},
        {"header length below 20", [&] { auto p = spoilt; p[0] = 0x44; return p; }(), 60, BVNPL_TcpChecksum},
        {"not version 4", [&] { auto p = spoilt; p[0] = 0x65; return p; }(), 60, BVNPL_IpChecksum},
        {"first fragment", [&] { auto p = spoilt; p[6] = 0x20; return p; }(), 60, BVNPL_TcpChecksum},
        {"later fragment", [&] { auto p = spoilt; p[6] = 0x00; p[7] = 0x10; return p; }(), 60, BVNPL_TcpChecksum},
        {"total length below the TCP header", [&] { auto p = spoilt; p[3] = 0x20; return p; }(), 60, BVNPL_TcpChecksum},
        {"UDP sent without a checksum", [] { auto p = FromHex(kUdpPadded); p[26] = p[27] = 0; return p; }(), 46,
         BVNPL_UdpChecksum},
        {"UDP length beyond the datagram", [] { auto p = FromHex(kUdpPadded); p[25] = 0x20; return p; }(), 46,
         BVNPL_UdpChecksum},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lengths larger than the vector, such as 60, are clamped to its size, so the function
        // never reads past the buffer.
        EXPECT_EQ(c.function(AsIp(c.packet), std::min<unsigned>(c.length, static_cast<unsigned>(c.packet.size()))), 0);
    }
    // A null packet gives 0 from every function, whatever length is passed.
    for (ChecksumFunction f : {BVNPL_IpChecksum, BVNPL_TcpChecksum, BVNPL_UdpChecksum, BVNPL_IcmpChecksum})
        EXPECT_EQ(f(nullptr, 100), 0);
    // The same spoilt packet with its whole length is caught.
    EXPECT_NE(BVNPL_TcpChecksum(AsIp(spoilt), static_cast<unsigned>(spoilt.size())), 0);
    EXPECT_NE(BVNPL_IpChecksum(AsIp(spoilt), static_cast<unsigned>(spoilt.size())), 0);
}

// The sum runs over wide words with a tail of 16-bit words and an odd byte:
// segments of every length up to a full frame, at every alignment, with
// checksums written by a plain sum of big-endian words.
TEST(BvnplChecksum, LongSegmentsAtEveryAlignmentVerify)
{
    // A fixed seed makes any failing length and alignment reproducible.
    std::mt19937 random(1071);
    // Adds big-endian 16-bit words, pads an odd last byte with zero, folds carries back in, and
    // complements. For example, a sum of 0x1FFFE folds to 0xFFFF and gives 0.
    auto reference = [](const unsigned char* p, size_t n, uint32_t sum) {
        for (size_t i = 0; i < n; i += 2)
            sum += static_cast<uint32_t>(p[i] << 8 | (i + 1 < n ? p[i + 1] : 0));
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        return static_cast<uint16_t>(~sum);
    };
    // Eight spare bytes let a 1500-byte datagram start at any offset from 0 to 7.
    std::vector<unsigned char> buffer(1500 + 8);
    for (unsigned total = 40; total <= 1500; ++total) {
        // Each start offset modulo 8 puts the wide-word loop and its 16-bit and odd-byte tail on
        // different boundaries.
        for (unsigned align = 0; align < 8; ++align) {
            unsigned char* ip = buffer.data() + align;
            for (unsigned i = 0; i < total; ++i)
                ip[i] = static_cast<unsigned char>(random());
            // Version 4 with a 20-byte header, so the TCP segment starts at ip + 20.
            ip[0] = 0x45;
            ip[2] = static_cast<unsigned char>(total >> 8);
            ip[3] = static_cast<unsigned char>(total);
            // Clearing the flag and fragment bytes keeps the datagram from being treated as a
            // fragment, which would give no verdict.
            ip[6] = ip[7] = 0;
            ip[9] = 6;
            const unsigned segment = total - 20;
            unsigned char* tcp = ip + 20;
            // The checksum field has to be zero while the reference sum is taken.
            tcp[16] = tcp[17] = 0;
            // The pseudo-header is protocol 6 plus the segment length, and then the four address
            // words at offsets 12 to 19.
            uint32_t pseudo = 6 + segment;
            for (int k = 12; k < 20; k += 2)
                pseudo += static_cast<uint32_t>(ip[k] << 8 | ip[k + 1]);
            const uint16_t sum = reference(tcp, segment, pseudo);
            tcp[16] = static_cast<unsigned char>(sum >> 8);
            tcp[17] = static_cast<unsigned char>(sum);
            const PKT_IP* packet = reinterpret_cast<const PKT_IP*>(ip);
            ASSERT_EQ(BVNPL_TcpChecksum(packet, total), 0) << total << " bytes at " << align;
            // Flipping one bit of the stored checksum has to make the result nonzero.
            tcp[17] ^= 1;
            ASSERT_NE(BVNPL_TcpChecksum(packet, total), 0) << total << " bytes at " << align;
        }
    }
}

// A result of 0 is either a right checksum or one that cannot be checked;
// BVNPL_VerifyChecksum tells which.
TEST(BvnplChecksum, VerifyTellsRightFromUnverifiable)
{
    auto changed = [](const char* hex, size_t at, unsigned char value) {
        auto p = FromHex(hex);
        p[at] = value;
        return p;
    };
    const std::vector<unsigned char> tcp = FromHex(kTcp);
    struct Case {
        const char* name;
        std::vector<unsigned char> packet;
        unsigned length;  // 0: the whole packet
        int kind;
        int verified;
        bool right;
    } cases[] = {
        {"IPv4 header", FromHex(kTextbookHeader), 0, BVNPL_CHECKSUM_IP, 1, true},
        {"TCP segment", tcp, 0, BVNPL_CHECKSUM_TCP, 1, true},
        {"UDP datagram", FromHex(kUdpPadded), 0, BVNPL_CHECKSUM_UDP, 1, true},
        {"ICMP message", FromHex(kIcmp), 0, BVNPL_CHECKSUM_ICMP, 1, true},
        {"spoilt TCP checksum", changed(kTcp, 36, 0x00), 0, BVNPL_CHECKSUM_TCP, 1, false},
        {"TCP cut short", tcp, static_cast<unsigned>(tcp.size() - 1), BVNPL_CHECKSUM_TCP, 0, true},
        {"IPv4 header cut short", tcp, 19, BVNPL_CHECKSUM_IP, 0, true},
        {"UDP sent without a checksum", [&] { auto p = changed(kUdpPadded, 26, 0); p[27] = 0; return p; }(), 0,
         BVNPL_CHECKSUM_UDP, 0, true},
        {"TCP in a first fragment", changed(kTcp, 6, 0x20), 0, BVNPL_CHECKSUM_TCP, 0, true},
        {"ICMP cut short", FromHex(kIcmp), 30, BVNPL_CHECKSUM_ICMP, 0, true},
        {"unknown kind", tcp, 0, 9, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A length of 0 in the table stands for the whole packet.
        const unsigned length = c.length ? c.length : static_cast<unsigned>(c.packet.size());
        // Presetting the result to a nonzero value shows that unverifiable cases write 0 into it,
        // since those rows expect result == 0.
        uint16_t result = 0xABCD;
        EXPECT_EQ(BVNPL_VerifyChecksum(c.kind, AsIp(c.packet), length, &result), c.verified);
        EXPECT_EQ(result == 0, c.right);
    }
    // A null packet returns 0 (not verified) and still clears the result.
    uint16_t result = 1;
    EXPECT_EQ(BVNPL_VerifyChecksum(BVNPL_CHECKSUM_IP, nullptr, 100, &result), 0);
    EXPECT_EQ(result, 0);
    // A null result pointer is accepted, and the return value still reports a verified packet.
    EXPECT_EQ(BVNPL_VerifyChecksum(BVNPL_CHECKSUM_TCP, AsIp(tcp), static_cast<unsigned>(tcp.size()), nullptr), 1);
}
