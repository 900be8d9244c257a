// Probing: every format of the module, and libpcap beside it, takes only
// its own files, format by format and through the engine.
#include "brimvale_test_support.h"

#include "BrimvaleFormats.h"
#include "pfefileio.h"

using namespace brimtest;

namespace {

// The five module formats whose probes run on every sample; libpcap has no entry here, so its
// sample must be turned down by all five.
const BVPFE_FORMAT_DESCRIPTOR* const kFormats[] = {&g_bvraFormat, &g_merla5PktFormat, &g_merla5RawFormat,
                                                  &g_merla5RawV2Format, &g_merla5ProjectFormat};

TEST(BrimvaleProbeTest, EachFormatTakesOnlyItsOwnFiles)
{
    ScratchDir dir;
    BrimvaleEngine engine;
    struct Sample {
        const char16_t* key;
        std::string path;
    };
    std::vector<Sample> samples;
    for (const char16_t* key : {u"bvra", u"merla5/pkt", u"merla5/raw", u"merla5/rawv2", u"Libpcap/cap"}) {
        // Each name is the first six UTF-8 characters of the key plus the sample index, so
        // u"merla5/raw" becomes "merla52"; the index keeps the three "merla5" prefixes apart.
        const std::string path = dir.File(bvtext::ToUtf8(key).substr(0, 6) + std::to_string(samples.size()));
        FileRef file;
        ASSERT_EQ(BV_OK, engine->OpenFile(Wide(path).c_str(), key, 0, file.Out())) << bvtext::ToUtf8(key);
        for (unsigned i = 0; i < 3; ++i) {
            PacketRecord record(PacketSpec{Frame(60 + i, i), 0, BV_PACKET_MEDIUM_ETHERNET, 1000 + i, 0, 0, 0});
            ASSERT_EQ(BV_OK, file->WritePacket(record.Get(), PFE_NO_LIMIT));
        }
        ASSERT_EQ(BV_OK, file->Close());
        samples.push_back({key, path});
    }
    // The project sample is built by hand rather than through the engine: one record in a packet
    // buffer stream beside a summary property set, inside a compound file.
    Bytes data = ProjectRecordBytes({1, 1000, Frame(60), 0, 0, 0, 0, 0, 0, 0});
    PacketBufferLayout layout;
    layout.count = 1;
    const std::string project = dir.File("project");
    WriteFile(project, CompoundFile(SummaryPropertySet(Version501()), PacketBufferStream(data, layout)));
    KeepSeed("project_small", ReadFile(project));
    samples.push_back({u"merla5/bvcproj", project});

    for (const Sample& s : samples) {
        FileBufferIO io;
        ASSERT_EQ(BV_OK, io.Open(Wide(s.path).c_str(), PFE_OPEN_READ));
        // One open FileBufferIO is handed to every probe in turn, and each probe must answer true
        // exactly when its key is the sample's key.
        for (const BVPFE_FORMAT_DESCRIPTOR* format : kFormats)
            EXPECT_EQ(std::u16string(format->key) == s.key, format->probe(&io) != 0)
                << bvtext::ToUtf8(format->key) << " on " << bvtext::ToUtf8(s.key);
        io.Close();
        // The engine's own probing must name the sample's key as well, the libpcap one included.
        EXPECT_EQ(std::u16string(s.key), engine.ProbedKey(s.path)) << bvtext::ToUtf8(s.key);
    }
}

} // namespace
