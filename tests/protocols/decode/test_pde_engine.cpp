// The engine: decoders loaded from a decoders folder of the test's own
// (modules first, archives before loose scripts, sorted name order, first
// per number wins), the error list, script checks, the default engine and
// the decode operations.
#include "pde_test_support.h"

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

using namespace pdetest;
namespace fs = std::filesystem;

namespace {

// Builds a one-field script for the protocol with a byte order mark in front; the field name is
// what tells scripts of one protocol apart below.
std::string ScriptFor(const char* protocol, const char* field)
{
    return Bom(std::string("[protocol: ") + protocol + "]\n#" + field + ", \"F\", 1\n");
}

// Writes the bytes unchanged, in binary mode, cutting any existing file to the new content; a
// failed open is not reported.
void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// One entry of the archive WriteZip builds; a folder entry needs both the trailing slash in its
// name and the directory flag.
struct ZipEntry {
    std::string name;
    std::string data;
    long declaredSize = -1;  // the size the entry claims; -1: the true one
    // Sets the external attribute 0x10, the MS-DOS directory bit, in the central directory record
    // only.
    bool directory = false;
};

// Appends v as two bytes, low byte first, the little-endian order every zip header field uses.
void Put16(std::string& out, unsigned v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
}
// Appends v as four little-endian bytes, low half first: 0x04034b50 becomes 50 4b 03 04.
void Put32(std::string& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A zip archive of stored entries, written byte by byte so that an entry
// can claim a size it does not have.
void WriteZip(const fs::path& path, const std::vector<ZipEntry>& entries)
{
    // body gathers the local headers with their data, directory the central directory records; the
    // end record follows both.
    std::string body, directory;
    for (const ZipEntry& e : entries) {
        // The CRC covers the real data, so only the claimed uncompressed size lies, never the
        // checksum.
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        const uint32_t size = static_cast<uint32_t>(e.data.size());
        // The compressed size stays the true length, while the uncompressed size in both headers
        // is the claim. For example, lying.bvpds holds more than 4 bytes but claims 4, so the two
        // fields disagree.
        const uint32_t claimed = e.declaredSize < 0 ? size : static_cast<uint32_t>(e.declaredSize);
        // The offset of this entry's local header from the file start; its central directory
        // record points back to it.
        const uint32_t offset = static_cast<uint32_t>(body.size());
        std::string local;
        // Local header: signature, version needed 10, no flags, method 0 (stored), zero time and
        // date, then CRC and the two sizes.
        Put32(local, 0x04034b50);
        Put16(local, 10);
        Put16(local, 0);
        Put16(local, 0);  // stored
        Put32(local, 0);
        Put32(local, crc);
        Put32(local, size);
        Put32(local, claimed);
        // Name length and a zero extra-field length; the name and data follow directly.
        Put16(local, static_cast<unsigned>(e.name.size()));
        Put16(local, 0);
        body += local + e.name + e.data;
        // Central directory record: signature, version made by 20 and needed 10, then the same
        // flags, method, time, CRC and sizes as the local header.
        Put32(directory, 0x02014b50);
        Put16(directory, 20);
        Put16(directory, 10);
        Put16(directory, 0);
        Put16(directory, 0);
        Put32(directory, 0);
        Put32(directory, crc);
        Put32(directory, size);
        Put32(directory, claimed);
        Put16(directory, static_cast<unsigned>(e.name.size()));
        Put16(directory, 0);
        // Zero comment length, disk number and internal attributes.
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0);
        Put32(directory, e.directory ? 0x10 : 0);
        Put32(directory, offset);
        directory += e.name;
    }
    std::string end;
    // End record: both disk numbers zero and the entry count twice. The directory offset is
    // body.size(), because the directory is written straight after the bodies.
    Put32(end, 0x06054b50);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, static_cast<unsigned>(entries.size()));
    Put16(end, static_cast<unsigned>(entries.size()));
    Put32(end, static_cast<uint32_t>(directory.size()));
    Put32(end, static_cast<uint32_t>(body.size()));
    // No archive comment. Counts are 16 bits and offsets 32 bits, with no zip64 records.
    Put16(end, 0);
    WriteFile(path, body + directory + end);
}

// A library folder of the test's own with a decoders folder in it.
class EngineFolder : public ::testing::Test {
protected:
    // Each test gets a fresh temporary root. The module folder is set to the root, not to
    // decoders, so the engine looks in decoders/ beneath it.
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array, not a
        // string literal.
        char pattern[] = "/tmp/pde_engine_XXXXXX";
        m_root = mkdtemp(pattern);
        fs::create_directories(m_root / "decoders");
        // Keeps the folder in use before the test so TearDown can restore it.
        m_previousFolder = pde::ModuleFolder();
        pde::SetModuleFolder(U16(m_root.string()));
    }
    // The folder before, which the tests of the shipped scripts rely on.
    void TearDown() override
    {
        pde::SetModuleFolder(m_previousFolder);
        // Removes the whole temporary tree, FIFOs and archives included.
        fs::remove_all(m_root);
    }
    fs::path Decoders() const { return m_root / "decoders"; }

    // The folder of the precedence test.
    void Populate()
    {
        WriteZip(Decoders() / "10_first.zip",
                 {{"udp_zip.bvpds", ScriptFor("UDP", "fromzip")},
                  {"folder/", "", -1, true},
                  {"notes.txt", "not a script"},
                  {"broken.bvpds", Bom("[protocol: TCP]\n#a, \"A\", 1\nnonsense\n")},
                  {"lying.bvpds", ScriptFor("TCP", "lying"), 4},
                  {"growing.bvpds", ScriptFor("TCP", "growing"), 100000},
                  {"huge.bvpds", ScriptFor("ARP", "huge"), 17 << 20}});
        // Loose scripts sort after the archive. This UDP one loses to the archive's; the TCP one
        // wins because every TCP entry in the archive is refused.
        WriteFile(Decoders() / "20_udp_loose.bvpds", ScriptFor("UDP", "loose"));
        WriteFile(Decoders() / "30_tcp.bvpds", ScriptFor("TCP", "tcp"));
        WriteFile(Decoders() / "40_ip.bvpds", ScriptFor("IP", "ip"));
        // Without a byte order mark this ARP script is refused for its encoding; with the
        // archive's ARP entry over the cap, no ARP decoder loads.
        WriteFile(Decoders() / "50_bad.bvpds", "[protocol: ARP]\n#a, \"A\", 1\n");
        WriteFile(Decoders() / "60_empty.bvpds", "");
        // Not a script, archive or module by its extension, so it is ignored without an error
        // record.
        WriteFile(Decoders() / "readme.txt", "nothing");
        // The test module registers the numbers 14 and 803.
        fs::copy_file(PDE_TEST_MODULE, Decoders() / "testdecoder.pdm");
        // Beside the decoders folder is not in it.
        WriteFile(m_root / "70_arp.bvpds", ScriptFor("ARP", "outside"));
    }

    fs::path m_root;
    std::u16string m_previousFolder;
};

// Gives the source path of the decoder registered for number, or "(none)" if there is none. For an
// archive entry the path is the archive's.
std::string SourceOf(CPDEDecodeProtocolArray* array, uint16_t number)
{
    CPDEDecodeProtocol* decoder = array->Find(number);
    if (!decoder)
        return "(none)";
    const char16_t* source = nullptr;
    decoder->GetSourceName(&source);
    return U8(source);
}

TEST_F(EngineFolder, ModulesThenArchivesThenLooseScriptsFirstPerNumberWins)
{
    Populate();
    // Ref takes the engine only after creation succeeded; it releases it when the test ends, on
    // failure too.
    Ref<CPDEDecodeEngine> engine;
    {
        CPDEDecodeEngine* e = nullptr;
        ASSERT_EQ(BVPDE_CreateDecodeEngine(&e), BV_OK);
        engine.reset(e);
    }
    // Modules load before scripts, so their numbers are taken before any script is read.
    ASSERT_EQ(engine->LoadModules(), BV_OK);
    ASSERT_EQ(engine->LoadScripts(), BV_OK);
    CPDEDecodeProtocolArray* array = nullptr;
    engine->GetProtocolArray(&array);
    ASSERT_NE(array, nullptr);
    Ref<CPDEDecodeProtocolArray> hold(array);
    // Registration order: the module's two numbers, then scripts as loaded.
    std::vector<uint16_t> numbers;
    for (int i = 0; i < array->GetCount(); ++i) {
        uint16_t n = 0;
        array->GetAt(static_cast<unsigned>(i))->GetProtocolId(&n);
        numbers.push_back(n);
    }
    // 14 and 803 come from the module, 700 (UDP) from the archive and 600 (TCP) from 30_tcp.bvpds.
    // The IP script loses to the module and no ARP source is valid, so neither adds an entry.
    EXPECT_EQ(numbers, (std::vector<uint16_t>{14, 803, 700, 600}));
    // An index past the last entry gives null rather than failing.
    EXPECT_EQ(array->GetAt(4), nullptr);
    const std::string zip = (Decoders() / "10_first.zip").string();
    EXPECT_EQ(SourceOf(array, 700), zip);                                     // archive before loose
    EXPECT_EQ(SourceOf(array, 600), (Decoders() / "30_tcp.bvpds").string());  // lying entries refused
    EXPECT_EQ(SourceOf(array, 14), (Decoders() / "testdecoder.pdm").string());  // module over script
    // 303 is the ARP number; the only valid ARP script lies beside decoders/ and is never read.
    EXPECT_EQ(SourceOf(array, 303), "(none)");                                // not in decoders/
    // IsScript tells modules (0) from scripts (1).
    EXPECT_EQ(array->Find(14)->IsScript(), 0);
    EXPECT_EQ(array->Find(700)->IsScript(), 1);
    const char16_t* description = nullptr;
    array->Find(14)->GetDescription(&description);
    // The module supplies its own description; the UDP script's description is not in its text,
    // which holds only the protocol line and one field.
    EXPECT_EQ(U8(description), "Test decoder module");
    array->Find(700)->GetDescription(&description);
    EXPECT_EQ(U8(description), "Brimvale UDP Decoder");

    // The errors in loading order: the archive's entries under the archive's
    // name (the broken one, the two whose bytes differ from their size, the
    // one above the cap), then the loose script without its byte order mark
    // and the empty one.
    const std::string head = " \r\n\r\n错误信息：\r\n  ";
    const std::string loose = (Decoders() / "50_bad.bvpds").string();
    const std::string empty = (Decoders() / "60_empty.bvpds").string();
    // Each record is the script label, CRLF and the path, then a separator with the message label
    // and a two-space indent before the message. Archive entries carry the archive's path, not the
    // entry's name.
    const std::vector<std::string> errors = {
        "脚本名：\r\n" + zip + head + "第3行语句书写不合法!",
        "脚本名：\r\n" + zip + head + "脚本文件不是普通文件或无法完整读取!",
        "脚本名：\r\n" + zip + head + "脚本文件不是普通文件或无法完整读取!",
        "脚本名：\r\n" + zip + head + "脚本文件超过16MB，未读取!",
        "脚本名：\r\n" + loose + head + "脚本文件编码不正确，不是UTF-8",
        "脚本名：\r\n" + empty + head + "脚本文件为空!",
    };
    // Exactly six: decoders losing to an earlier one of the same number, the folder entry,
    // notes.txt and readme.txt add no record.
    ASSERT_EQ(engine->GetErrorCount(), static_cast<int>(errors.size()));
    for (size_t i = 0; i < errors.size(); ++i)
        EXPECT_EQ(U8(engine->GetError(static_cast<int>(i))), errors[i]) << i;
    // Indices outside 0..count-1 give an empty string, not a failure.
    EXPECT_EQ(engine->GetError(-1), u"");
    EXPECT_EQ(engine->GetError(static_cast<int>(errors.size())), u"");
}

// Files named like scripts or archives of scripts that are nothing to read:
// each is passed over with one error record, loading goes on and never
// waits on the file.
struct RefusedFileCase {
    const char* name;
    const char* extension;
    std::function<void(const fs::path&)> make;
    const char* error;
};

std::vector<RefusedFileCase> RefusedFileCases()
{
    // A failing ASSERT here returns only from the lambda, but the test is still marked failed.
    const auto fifo = [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); };
    const auto folder = [](const fs::path& p) { fs::create_directory(p); };
    const auto aboveTheCap = [](const fs::path& p) {
        std::string bytes = ScriptFor("TCP", "big");
        // 16u << 20 is 16,777,216; resizing pads the script with newlines to 16,777,217 bytes, the
        // smallest size above the cap.
        bytes.resize((16u << 20) + 1, '\n');
        WriteFile(p, bytes);
    };
    // These texts must match the engine's messages byte for byte.
    const char* unreadable = "脚本文件不是普通文件或无法完整读取!";
    const char* tooLarge = "脚本文件超过16MB，未读取!";
    // The .zip cases reuse the same makers. The expected messages are the type and size refusals,
    // so these files are refused before any zip content is read.
    return {
        {"fifo", ".bvpds", fifo, unreadable},
        {"folder", ".bvpds", folder, unreadable},
        {"empty_file", ".bvpds", [](const fs::path& p) { WriteFile(p, ""); }, "脚本文件为空!"},
        {"one_byte_above_the_cap", ".bvpds", aboveTheCap, tooLarge},
        {"fifo_archive", ".zip", fifo, unreadable},
        {"folder_archive", ".zip", folder, unreadable},
        {"archive_one_byte_above_the_cap", ".zip", aboveTheCap, tooLarge},
    };
}

// EngineFolder gives each case its own folder; the parameter only chooses the refused file.
class RefusedFileTest : public EngineFolder, public ::testing::WithParamInterface<RefusedFileCase> {};

TEST_P(RefusedFileTest, IsPassedOverWithAnErrorRecord)
{
    const RefusedFileCase& c = GetParam();
    // The 10_ prefix sorts the refused file before the UDP script, so loading must go on past it.
    const fs::path refused = Decoders() / (std::string("10_refused") + c.extension);
    c.make(refused);
    WriteFile(Decoders() / "20_udp.bvpds", ScriptFor("UDP", "a"));
    const std::string record = "脚本名：\r\n" + refused.string() + " \r\n\r\n错误信息：\r\n  " + c.error;

    CPDEDecodeEngine* e = nullptr;
    ASSERT_EQ(BVPDE_CreateDecodeEngine(&e), BV_OK);
    Ref<CPDEDecodeEngine> engine(e);
    // For the FIFO cases, this call returning at all shows that loading does not wait on the file.
    ASSERT_EQ(engine->LoadScripts(), BV_OK);
    ASSERT_EQ(engine->GetErrorCount(), 1);
    EXPECT_EQ(U8(engine->GetError(0)), record);
    CPDEDecodeProtocolArray* array = nullptr;
    engine->GetProtocolArray(&array);
    Ref<CPDEDecodeProtocolArray> hold(array);
    // Only the UDP script (700) registers.
    EXPECT_EQ(array->GetCount(), 1);
    EXPECT_NE(array->Find(700), nullptr);

    // Checking the same file fails with the same record. The count staying at 1 shows the check
    // replaces the error list rather than appending to it.
    EXPECT_EQ(engine->CheckScript(U16(refused.string()).c_str()), BV_FAIL);
    ASSERT_EQ(engine->GetErrorCount(), 1);
    EXPECT_EQ(U8(engine->GetError(0)), record);
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedFileTest, ::testing::ValuesIn(RefusedFileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The module loader would wait on a FIFO as the script reader would.
TEST_F(EngineFolder, AFifoNamedLikeAModuleIsPassedOver)
{
    // The 00_ prefix sorts the FIFO before the real module, so loading must pass over it and
    // continue.
    ASSERT_EQ(mkfifo((Decoders() / "00_fifo.pdm").c_str(), 0600), 0);
    fs::copy_file(PDE_TEST_MODULE, Decoders() / "testdecoder.pdm");
    CPDEDecodeEngine* e = nullptr;
    ASSERT_EQ(BVPDE_CreateDecodeEngine(&e), BV_OK);
    Ref<CPDEDecodeEngine> engine(e);
    ASSERT_EQ(engine->LoadModules(), BV_OK);
    CPDEDecodeProtocolArray* array = nullptr;
    engine->GetProtocolArray(&array);
    Ref<CPDEDecodeProtocolArray> hold(array);
    EXPECT_EQ(SourceOf(array, 14), (Decoders() / "testdecoder.pdm").string());
}

// A script moving before the layer's start ends its reading at the end of the
// captured bytes: nothing is read again from the frame's start and no extra
// data block follows.
TEST_F(EngineFolder, AMoveBeforeTheStartEndsTheReading)
{
    // Field a is read, then move -100 goes back past the layer's start; field b after it must not
    // be read.
    WriteFile(Decoders() / "udp.bvpds", Bom("[protocol: UDP]\n#a, \"A\", 1\nmove -100\n#b, \"B\", 2\n"));
    CPDEDecodeEngine* e = nullptr;
    ASSERT_EQ(BVPDE_CreateDecodeEngine(&e), BV_OK);
    Ref<CPDEDecodeEngine> engine(e);
    engine->LoadScripts();
    using namespace framebuilder;
    // An Ethernet frame carrying IPv4 protocol 17 and UDP with a one-byte payload.
    Packet packet(Ethernet(0x0800, Ipv4(17, Udp(1, 2, Text("x")))));
    auto context = NewContext();
    ASSERT_EQ(engine->Decode(packet.get(), context.get()), BV_OK);
    EXPECT_NE(FindField(*context, u"a"), nullptr);
    EXPECT_EQ(FindField(*context, u"b"), nullptr);
    // Reading ends at the end of the captured bytes, so nothing remains to become an extra data
    // block.
    for (const PDE_BLOCK* block : context->Blocks())
        EXPECT_NE(U8(block->id), "PACKET_EXTRA_DATA");
}

TEST_F(EngineFolder, MissingFolderLoadsNothing)
{
    // The default engine reads the folder set in SetUp; with decoders/ gone it loads nothing and
    // still succeeds.
    fs::remove_all(Decoders());
    CPDEDecodeEngine* engine = nullptr;
    ASSERT_EQ(BVPDE_GetDefaultDecodeEngine(&engine), BV_OK);
    CPDEDecodeProtocolArray* array = nullptr;
    engine->GetProtocolArray(&array);
    EXPECT_EQ(array->GetCount(), 0);
    // The array and the default engine each come with a reference the caller must give back.
    array->Release();
    engine->Release();
}

TEST_F(EngineFolder, DefaultEngineIsSharedWhileHeldAndRebuiltAfterwards)
{
    WriteFile(Decoders() / "udp.bvpds", ScriptFor("UDP", "a"));
    CPDEDecodeEngine* first = nullptr;
    CPDEDecodeEngine* second = nullptr;
    // Each call returns the one shared engine with one more reference, so every pointer received
    // needs its own Release.
    ASSERT_EQ(BVPDE_GetDefaultDecodeEngine(&first), BV_OK);
    ASSERT_EQ(BVPDE_GetDefaultDecodeEngine(&second), BV_OK);
    EXPECT_EQ(first, second);
    CPDEDecodeEngine* scripts = nullptr;
    // The default script engine is the same object, with one more reference.
    BVPDE_GetDefaultScriptEngine(&scripts);
    EXPECT_EQ(scripts, first);
    scripts->Release();
    second->Release();
    CPDEDecodeProtocolArray* array = nullptr;
    first->GetProtocolArray(&array);
    first->Release();  // the last holder: the engine goes, the array stays while held
    EXPECT_EQ(array->GetCount(), 1);
    array->Release();
    // Written after the engine is gone, so a count of 2 shows that the next call builds a new
    // engine and reads the folder again.
    WriteFile(Decoders() / "tcp.bvpds", ScriptFor("TCP", "b"));
    CPDEDecodeEngine* again = nullptr;
    ASSERT_EQ(BVPDE_GetDefaultDecodeEngine(&again), BV_OK);
    again->GetProtocolArray(&array);
    EXPECT_EQ(array->GetCount(), 2);  // loaded anew
    array->Release();
    again->Release();
    // A null out-pointer is refused with DOM_E_INVALIDARG.
    EXPECT_EQ(BVPDE_GetDefaultDecodeEngine(nullptr), DOM_E_INVALIDARG);
}

TEST_F(EngineFolder, CheckScriptReportsOneScript)
{
    WriteFile(Decoders() / "good.bvpds", ScriptFor("UDP", "a"));
    WriteFile(Decoders() / "bad.bvpds", Bom("[protocol: UDP]\nbreak\n"));
    CPDEDecodeEngine* engine = nullptr;
    BVPDE_CreateDecodeEngine(&engine);
    EXPECT_EQ(engine->CheckScript(U16((Decoders() / "good.bvpds").string()).c_str()), BV_OK);
    // A passing check leaves no error records.
    EXPECT_EQ(engine->GetErrorCount(), 0);
    EXPECT_EQ(engine->CheckScript(U16((Decoders() / "bad.bvpds").string()).c_str()), BV_FAIL);
    ASSERT_EQ(engine->GetErrorCount(), 1);
    // Only a substring is compared, because the record also holds the path.
    EXPECT_NE(U8(engine->GetError(0)).find("第2行语句出现的位置不正确!"), std::string::npos);
    // A file that does not exist fails as well.
    EXPECT_EQ(engine->CheckScript(u"/nonexistent.bvpds"), BV_FAIL);
    CPDEDecodeProtocolArray* array = nullptr;
    engine->GetProtocolArray(&array);
    EXPECT_EQ(array->GetCount(), 0);  // checked scripts are never registered
    array->Release();
    engine->Release();
}

TEST_F(EngineFolder, ModuleDecodersRunAndDisabledOnesLeaveAnEmptyBlock)
{
    Populate();
    CPDEDecodeEngine* engine = nullptr;
    BVPDE_CreateDecodeEngine(&engine);
    engine->LoadModules();
    engine->LoadScripts();
    using namespace framebuilder;
    Packet packet(Ethernet(0x0800, Ipv4(17, Udp(1, 2, Text("x")))));
    auto context = NewContext();
    ASSERT_EQ(engine->Decode(packet.get(), context.get()), BV_OK);
    // With everything enabled, the module's decoder for 14 writes the marker field and the
    // archive's UDP script still runs above it.
    const PDE_FIELD* marker = FindField(*context, u"marker");
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(U8(marker->value), "from the module");
    EXPECT_NE(FindField(*context, u"fromzip"), nullptr);  // UDP after the module's 20 bytes

    CPDEDecodeProtocolArray* array = nullptr;
    engine->GetProtocolArray(&array);
    // Disabling acts differently on the two kinds. The module leaves an empty MODULE block and no
    // fields, while the script decodes as before.
    array->Find(14)->SetEnabled(0);
    array->Find(700)->SetEnabled(0);
    ASSERT_EQ(engine->Decode(packet.get(), context.get()), BV_OK);
    EXPECT_EQ(FindField(*context, u"marker"), nullptr);
    bool moduleBlock = false;
    for (const PDE_BLOCK* block : context->Blocks())
        moduleBlock = moduleBlock || block->id == u"MODULE";
    EXPECT_TRUE(moduleBlock);
    EXPECT_NE(FindField(*context, u"fromzip"), nullptr);  // a disabled script still decodes
    // A disabled decoder ends the summary walk at its layer without a summary.
    uint16_t protocol = 0;
    // Asked for 0, the walk starts at the topmost layer, UDP (700). Being disabled, it stops the
    // walk there with BV_FAIL and reports 700.
    EXPECT_EQ(engine->DecodeUpTo(packet.get(), context.get(), &protocol), BV_FAIL);
    EXPECT_EQ(protocol, 700);
    array->Find(14)->SetEnabled(1);
    array->Find(700)->SetEnabled(1);
    // The UDP script has no summary, so the walk goes on to the module below.
    protocol = 0;
    EXPECT_EQ(engine->DecodeUpTo(packet.get(), context.get(), &protocol), BV_OK);
    EXPECT_EQ(protocol, 14);
    const char16_t* summary = nullptr;
    context->GetSummaryText(&summary);
    EXPECT_EQ(U8(summary), "module summary");
    array->Release();
    engine->Release();
}

TEST_F(EngineFolder, DecodersNamingEachOtherEndAfterABoundedNumberOfLayers)
{
    // Each script reads one field and names the other's number as next, 803 for DNS and 700 for
    // UDP, so the layers alternate until something ends them.
    WriteFile(Decoders() / "udp.bvpds", Bom("[protocol: UDP]\n#a, \"A\", 1\n&SetNextProtocol(803)\n"));
    WriteFile(Decoders() / "dns.bvpds", Bom("[protocol: DNS]\n#b, \"B\", 1\n&SetNextProtocol(700)\n"));
    CPDEDecodeEngine* engine = nullptr;
    BVPDE_CreateDecodeEngine(&engine);
    engine->LoadScripts();
    using namespace framebuilder;
    // 200 zero bytes give the alternating chain room to run.
    Packet packet(Ethernet(0x0800, Ipv4(17, Udp(1, 2, Zeros(200)))));
    auto context = NewContext();
    ASSERT_EQ(engine->Decode(packet.get(), context.get()), BV_OK);
    size_t named = 0;
    for (const PDE_BLOCK* block : context->Blocks())
        named += block->id == u"UDP" || block->id == u"DNS";
    // More than two named blocks shows the chain was followed past one round; at most seventy
    // shows the engine bounds the number of layers.
    EXPECT_GT(named, 2u);
    EXPECT_LE(named, 70u);
    engine->Release();
}

// ---- Decode operations on the shipped scripts ----------------------------------------------

using namespace framebuilder;

// wanted is the protocol passed in, 0 meaning the topmost layer; protocol and summary are what
// DecodeUpTo must leave behind.
struct SummaryCase {
    const char* name;
    Bytes frame;
    uint16_t wanted;
    BVRESULT result;
    uint16_t protocol;
    const char* summary;
};

class SummaryTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryTest, SummarisesTheTopmostDecodableLayerOrTheOneAskedFor)
{
    const SummaryCase& c = GetParam();
    Packet packet(c.frame);
    auto context = NewContext();
    uint16_t protocol = c.wanted;
    // protocol goes in as the number asked for and comes out as the layer summarised or stopped
    // at.
    EXPECT_EQ(ShippedEngine()->DecodeUpTo(packet.get(), context.get(), &protocol), c.result);
    EXPECT_EQ(protocol, c.protocol);
    const char16_t* summary = nullptr;
    context->GetSummaryText(&summary);
    EXPECT_EQ(U8(summary), c.summary);
    // Summarising adds no blocks to the context.
    EXPECT_TRUE(context->Blocks().empty());
}

Bytes TcpSyn()
{
    Bytes tcp = Tcp(51000, 443);
    // Byte 13 of the TCP header holds the flags; 0x02 sets only SYN.
    tcp[13] = 0x02;
    return Ethernet(0x0800, Ipv4(6, tcp));
}

// 0 takes the topmost layer and 14 asks for IP. An absent 700 fails but keeps 700. Ethertype
// 0x9999 leaves only layer zero, which is never summarised, so the result is BV_FAIL with 0.
INSTANTIATE_TEST_SUITE_P(
    DecodeUpTo, SummaryTest,
    ::testing::Values(
        SummaryCase{"topmost_tcp", TcpSyn(), 0, BV_OK, 600, "TCP 51000 -> 443 Seq=1"},
        SummaryCase{"asked_for_ip", TcpSyn(), 14, BV_OK, 14, "IP 10.0.0.1 -> 10.0.0.2"},
        SummaryCase{"named_dns_after_udp", Ethernet(0x0800, Ipv4(17, Udp(40000, 53, Dns(0x0100)))), 0, BV_OK, 803,
                    "DNS Standard query, ID 4660"},
        SummaryCase{"asked_for_absent_layer", TcpSyn(), 700, BV_FAIL, 700, ""},
        SummaryCase{"layer_zero_is_never_summarised", PadTo(Ethernet(0x9999), 60), 0, BV_FAIL, 0, ""},
        SummaryCase{"arp_who_has", PadTo(Ethernet(0x0806, Arp(1)), 60), 0, BV_OK, 303,
                    "ARP Who has 10.0.0.2? Tell 10.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

// values are expected in order; names are the column names gathered, filled only when the path
// names a whole block.
struct ExtractCase {
    const char* name;
    uint32_t protocol;
    const char16_t* path;
    BVRESULT result;
    std::vector<std::string> values;
    std::vector<std::string> names;
};

class ExtractTest : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractTest, FindsTheValueByPath)
{
    const ExtractCase& c = GetParam();
    // Checksums are filled in, and packet number 42 is what PACKET_HEADER reports.
    Packet packet(WithChecksums(Ethernet(0x0800, Ipv4(17, Udp(40000, 53, Dns(0x8180))))));
    packet.get()->packetNumber = 42;
    auto context = NewContext();
    CPDEFieldContext* fields = nullptr;
    CPDEFieldValue* values = nullptr;
    BVPDE_CreateFieldContext(&fields);
    BVPDE_CreateFieldValue(&values);
    fields->SetProtocol(c.protocol);
    fields->SetFieldPath(c.path);
    // values exists beforehand, so its count can be read even when DecodeWith fails; failures must
    // leave it empty.
    EXPECT_EQ(ShippedEngine()->DecodeWith(packet.get(), context.get(), fields, &values), c.result);
    int count = 0;
    values->GetCount(&count);
    std::vector<std::string> got;
    for (int i = 0; i < count; ++i) {
        const char16_t* text = nullptr;
        values->GetAt(static_cast<unsigned>(i), &text);
        got.push_back(U8(text));
    }
    EXPECT_EQ(got, c.values);
    // count is reused for the column names the context collected.
    fields->GetNameCount(&count);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        const char16_t* text = nullptr;
        fields->GetName(static_cast<unsigned>(i), &text);
        names.push_back(U8(text));
    }
    EXPECT_EQ(names, c.names);
    fields->Release();
    values->Release();
}

// Occurrence 0 of a field counts as 1, but occurrence 0 of a block fails. A block-only path
// returns every field as a column with its name. PACKET_HEADER columns are number, length,
// captured length and the time from timestamp zero.
INSTANTIATE_TEST_SUITE_P(
    DecodeWith, ExtractTest,
    ::testing::Values(
        ExtractCase{"field_of_a_layer", 700, u"UDP[1]\\dstport[1]", BV_OK, {"53"}, {}},
        ExtractCase{"nested_field", 14, u"IP[1]\\flags[1]\\df[1]", BV_OK, {".0.. ...."}, {}},
        ExtractCase{"occurrence_zero_in_a_field_is_one", 700, u"UDP[1]\\srcport[0]", BV_OK, {"40000"}, {}},
        ExtractCase{"occurrence_zero_of_a_block_fails", 700, u"UDP[0]\\srcport[1]", BV_FAIL, {}, {}},
        ExtractCase{"second_occurrence_missing", 700, u"UDP[1]\\srcport[2]", BV_FAIL, {}, {}},
        ExtractCase{"whole_block_with_column_names", 700, u"UDP[1]", BV_OK, {"40000", "53"},
                    {"Src Port", "Dst Port"}},
        ExtractCase{"packet_header", PDE_NODE_PACKET_HEADER, u"PACKET_HEADER[1]\\PACKET_NUMBER[1]", BV_OK, {"42"}, {}},
        ExtractCase{"packet_header_columns", PDE_NODE_PACKET_HEADER, u"PACKET_HEADER[1]", BV_OK,
                    {"42", "89", "85", "1970-01-01 00:00:00.000000"}, {"Num", "Length", "Captured", "Time"}},
        ExtractCase{"extra_data_is_refused", PDE_NODE_EXTRA_DATA, u"PACKET_EXTRA_DATA[1]", BV_FAIL, {}, {}},
        ExtractCase{"no_protocol", 0, u"UDP[1]", BV_FAIL, {}, {}},
        ExtractCase{"protocol_not_in_packet", 600, u"TCP[1]\\srcport[1]", BV_FAIL, {}, {}},
        ExtractCase{"path_without_brackets", 700, u"UDP", BV_FAIL, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FieldContext, NamesAreCollectedOnceAndWidthsFollowTheColumns)
{
    CPDEFieldContext* fields = nullptr;
    CPDEFieldValue* row1 = nullptr;
    CPDEFieldValue* row2 = nullptr;
    BVPDE_CreateFieldContext(&fields);
    BVPDE_CreateFieldValue(&row1);
    BVPDE_CreateFieldValue(&row2);
    fields->SetFieldPath(u"UDP[1]");
    int mode = 0;
    // A path naming only a block is mode 1 (columns); one naming a field is mode 0.
    fields->GetPathMode(&mode);
    EXPECT_EQ(mode, 1);
    fields->AddName(u"a");
    // Each AddValue appends the next column to its row: row1 gets columns 0 and 1, row2 only
    // column 0.
    fields->AddValue(row1, u"12");
    fields->AddValue(row1, u"1");
    fields->AddValue(row2, u"12345");
    int width = 0;
    // A column's width is its longest value across rows. Column 0 holds "12" and "12345", so 5;
    // column 1 holds only "1", so 1.
    fields->GetWidth(0, &width);
    EXPECT_EQ(width, 5);
    fields->GetWidth(1, &width);
    EXPECT_EQ(width, 1);
    // A column never filled fails and sets width to 0.
    EXPECT_EQ(fields->GetWidth(7, &width), BV_FAIL);
    EXPECT_EQ(width, 0);
    fields->SetProtocol(700);  // empties names and widths
    int count = -1;
    fields->GetNameCount(&count);
    EXPECT_EQ(count, 0);
    const char16_t* name = u"x";
    // Out of range, it fails and also sets name to null.
    EXPECT_EQ(fields->GetName(0, &name), BV_FAIL);
    EXPECT_EQ(name, nullptr);
    fields->SetFieldPath(u"UDP[1]\\srcport[1]");
    fields->GetPathMode(&mode);
    EXPECT_EQ(mode, 0);
    fields->Release();
    row1->Release();
    row2->Release();
}

TEST(DecodeOperations, NullArgumentsAndPacketsWithoutLayers)
{
    CPDEDecodeEngine* engine = ShippedEngine();
    auto context = NewContext();
    // A packet of 60 zero bytes without layers; each decode operation on it fails.
    Packet bare(Bytes(60, 0), false);
    EXPECT_EQ(engine->Decode(bare.get(), context.get()), BV_FAIL);
    EXPECT_EQ(engine->Decode(nullptr, context.get()), BV_FAIL);
    uint16_t protocol = 0;
    EXPECT_EQ(engine->DecodeUpTo(bare.get(), context.get(), &protocol), BV_FAIL);
    CPDEFieldValue* values = nullptr;
    // A null field context is an argument error, distinct from a plain BV_FAIL.
    EXPECT_EQ(engine->DecodeWith(bare.get(), context.get(), nullptr, &values), DOM_E_INVALIDARG);
}

} // namespace
