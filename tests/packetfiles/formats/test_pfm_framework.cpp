// What every format module shares: registration, its format list, format
// selection and the file object's common operations.
#include "../pfe_test_support.h"

#include "bvnpl.h"

#include <dlfcn.h>

using namespace pfetest;

namespace {

// Counts what a module registers.
class CountingRegistrar : public IDOMObjectRegister {
public:
    // Each registered class name and creator is recorded in order. The checks expect an interface
    // map but neither of the other two maps.
    BVRESULT RegisterClass(const char16_t* className, BVDOM_CREATOR creator, const _DOM_IFMAP* ifmap,
                           const _DOM_DPMAP* dpmap, const _DOM_CMDMAP* cmdmap) override
    {
        names.emplace_back(className);
        creators.push_back(creator);
        EXPECT_NE(nullptr, ifmap);
        EXPECT_EQ(nullptr, dpmap);
        EXPECT_EQ(nullptr, cmdmap);
        return BV_OK;
    }
    std::vector<std::u16string> names;
    std::vector<BVDOM_CREATOR> creators;
};

TEST(FormatModuleTest, RegistersOneClassForPacketFilesOnly)
{
    struct Case {
        const char* file;
        const char16_t* className;
    } cases[] = {{"pfm_brimvale.pfm", u"CBrimvaleFileModule"}, {"pfm_libpcap.pfm", u"CLibpcapFileModule"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Each module library is loaded by path with local symbols, so the two modules' exports
        // stay apart.
        void* library = dlopen((std::string(PFE_MODULE_DIR "/") + c.file).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, library) << dlerror();
        auto registerObjects = reinterpret_cast<BVDOM_REGISTERFUNC>(dlsym(library, "RegisterDomObjects"));
        ASSERT_NE(nullptr, registerObjects);
        CountingRegistrar registrar;
        // Only version 1024 with kind 258 registers anything, and it returns 0. The other two
        // pairs return 1 and leave the registrar empty.
        EXPECT_EQ(1, registerObjects(1024, 768, &registrar));
        EXPECT_EQ(1, registerObjects(1023, 258, &registrar));
        EXPECT_TRUE(registrar.names.empty());
        EXPECT_EQ(0, registerObjects(1024, 258, &registrar));
        ASSERT_EQ(1u, registrar.names.size());
        EXPECT_EQ(std::u16string(c.className), registrar.names[0]);

        // The creator refuses a null out-pointer. Given a real one, it makes an object carrying
        // the registered class name.
        EXPECT_EQ(DOM_E_INVALIDARG, registrar.creators[0](nullptr));
        CBVObject* object = nullptr;
        ASSERT_EQ(BV_OK, registrar.creators[0](&object));
        EXPECT_EQ(std::u16string(c.className), object->GetClassName());
        void* module = nullptr;
        EXPECT_EQ(BV_OK, object->QueryInterface(IID_CPFEFileModule, &module));
        // The object answers as a module but not as a file.
        EXPECT_EQ(DOM_E_NOINTERFACE, object->QueryInterface(IID_CPFEFile, &module));
        object->Release();
        // The object is released before dlclose, since its code lives in the library.
        dlclose(library);
    }
}

class FrameworkTest : public ::testing::Test {
protected:
    // Searches the loaded modules by name. ADD_FAILURE records a miss without stopping, and the
    // caller's ASSERT_NE then ends the test.
    CPFEFileModule* Module(const char16_t* name)
    {
        for (unsigned i = 0; i < engine->GetModuleCount(); ++i) {
            const char16_t* moduleName = nullptr;
            engine->GetModule(i)->GetName(&moduleName);
            if (std::u16string(name) == moduleName)
                return engine->GetModule(i);
        }
        ADD_FAILURE() << "no module " << bvtext::ToUtf8(name);
        return nullptr;
    }

    ScratchDir dir;
    DefaultEngine engine;
};

TEST_F(FrameworkTest, FormatListOfAModule)
{
    const char16_t* text = nullptr;
    CPFEFileModule* libpcap = Module(u"CLibpcapFileModule");
    ASSERT_NE(nullptr, libpcap);
    EXPECT_EQ(DOM_E_INVALIDARG, libpcap->EnumFormats(nullptr));
    ASSERT_EQ(BV_OK, libpcap->EnumFormats(&text));
    const std::string xml = bvtext::ToUtf8(text);
    EXPECT_NE(std::string::npos, xml.find("<EnumFormat>")) << xml;
    EXPECT_NE(std::string::npos,
              xml.find("<FileFormat format=\"Libpcap/cap\" name=\"libpcap(Wireshark,Ethereal,Tcpdump,etc.)\" "
                       "ext=\"cap;pcap\" capability=\"515\" medium=\"118\" "
                       "module=\"libpcap(Wireshark,Ethereal,Tcpdump,etc.)\"/>"))
        << xml;
}

TEST_F(FrameworkTest, SelectionByKeyAndByContent)
{
    CPFEFileModule* brimvale = Module(u"CBrimvaleFileModule");
    ASSERT_NE(nullptr, brimvale);
    const std::string path = dir.File("x.pcap");
    const std::u16string wide = Wide(path);
    FileRef file;
    // Another module's key: nothing happens to the file.
    EXPECT_EQ(BV_FAIL, brimvale->OpenFile(wide.c_str(), u"Libpcap/cap", 0, file.Out()));
    EXPECT_EQ(BV_FAIL, brimvale->CreateFile(wide.c_str(), u"Libpcap/cap", file.Out()));
    // An empty key and a key that differs only in case are both refused, so keys match exactly.
    EXPECT_EQ(BV_FAIL, brimvale->CreateFile(wide.c_str(), u"", file.Out()));
    EXPECT_EQ(BV_FAIL, brimvale->CreateFile(wide.c_str(), u"merla5/RAW", file.Out()));
    // None of the refused calls created the file.
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(DOM_E_INVALIDARG, brimvale->OpenFile(nullptr, u"merla5/raw", 0, file.Out()));
    EXPECT_EQ(DOM_E_INVALIDARG, brimvale->CreateFile(wide.c_str(), nullptr, file.Out()));

    // A file of 0 bytes is no module's.
    WriteFile(path, {});
    // With an empty or null key the engine probes, and no module takes a file of 0 bytes.
    EXPECT_EQ(BV_FAIL, OpenFile(engine, path, u"", 1, file));
    EXPECT_EQ(BV_FAIL, OpenFile(engine, path, nullptr, 1, file));
}

TEST_F(FrameworkTest, FileObjectCommonOperations)
{
    const std::string path = dir.File("common.pcap");
    FileRef file;
    ASSERT_EQ(BV_OK, engine->CreateFile(Wide(path).c_str(), u"Libpcap/cap", file.Out()));
    void* itf = nullptr;
    EXPECT_EQ(BV_OK, file->QueryInterface(IID_CPFEFile, &itf));
    // Asking for the file interface returns the same pointer the file reference holds.
    EXPECT_EQ(static_cast<void*>(file.Get()), itf);
    int mode = -1;
    EXPECT_EQ(BV_OK, file->GetMode(&mode));
    EXPECT_EQ(2, mode);  // open for writing

    // Empty packets are skipped by libpcap.
    EXPECT_EQ(BV_OK, file->WritePacketData(nullptr, 0, 0, 1, 0, PFE_NO_LIMIT));
    CBVPacketBuffer buffer;
    ASSERT_EQ(1, buffer.Init(BVNPL_PACKET_BUF_RECYCLING, 0x10000, nullptr));
    for (unsigned i = 0; i < 3; ++i) {
        PacketRecord packet(PacketSpec{Frame(50 + i), 0, 1, i});
        ASSERT_NE(nullptr, buffer.AddPacket(packet.Get(), 0, 0));
    }
    EXPECT_EQ(DOM_E_INVALIDARG, file->WriteBuffer(nullptr, PFE_NO_LIMIT));
    EXPECT_EQ(BV_OK, file->WriteBuffer(&buffer, PFE_NO_LIMIT));
    unsigned long long size = 0;
    EXPECT_EQ(BV_OK, file->GetSize(&size));
    // A libpcap file of 222 bytes: a 24-byte file header, a 16-byte header per record, and the 50,
    // 51 and 52 frame bytes.
    EXPECT_EQ(24u + 3 * 16 + 50 + 51 + 52, size);
    ASSERT_EQ(BV_OK, file->Close());
    CPFEFileInfo* info = nullptr;
    // Once closed, info requests fail as not open, and a second Close fails.
    EXPECT_EQ(DOM_E_NOTOPEN, file->GetFileInfo(&info));
    EXPECT_EQ(BV_FAIL, file->Close());

    // An empty key reopens the file by probing, with mode 1 for reading.
    ASSERT_EQ(BV_OK, OpenFile(engine, path, u"", 1, file));
    EXPECT_EQ(DOM_E_ACCESSMODE, file->WriteBuffer(&buffer, PFE_NO_LIMIT));
    EXPECT_EQ(DOM_E_INVALIDARG, file->GetFileInfo(nullptr));
    ASSERT_EQ(BV_OK, file->GetFileInfo(&info));
    // Only the two low flag bits are checked: file size and format name.
    EXPECT_EQ(PFE_INFO_FILE_SIZE | PFE_INFO_FORMAT_NAME, info->GetFlags() & 3);
    EXPECT_EQ(std::u16string(u"Libpcap/cap"), info->GetFormatName());
    EXPECT_EQ(size, info->GetFileSize());
    EXPECT_EQ(DOM_E_NOINTERFACE, info->QueryInterface(IID_CPFEFile, &itf));
    info->Release();

    EXPECT_EQ(DOM_E_INVALIDARG, file->SkipPackets(0, 1));
    EXPECT_EQ(DOM_E_INVALIDARG, file->SkipPackets(1, 0));
    // A zero count or a zero second argument is refused. Skipping two packets leaves the third
    // next (52 bytes, number 3), after which nothing is left to skip.
    EXPECT_EQ(BV_OK, file->SkipPackets(1, 2));
    BV_PACKET* packet = nullptr;
    EXPECT_EQ(DOM_E_INVALIDARG, file->ReadPacket(nullptr, 0));
    ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
    EXPECT_EQ(52u, packet->capturedLength);
    EXPECT_EQ(3u, packet->packetNumber);
    EXPECT_EQ(DOM_E_NOPACKET, file->SkipPackets(1, 1));
    // The framework's Rewind has no search and leaves the position.
    unsigned long long before = 0, after = 0;
    file->GetPosition(&before);
    EXPECT_EQ(BV_FAIL, file->Rewind(1, 0));
    file->GetPosition(&after);
    EXPECT_EQ(before, after);
}

TEST_F(FrameworkTest, RawRecordSearchKeepsThePosition)
{
    const std::string path = dir.File("search.rawpkt");
    {
        FileRef file;
        ASSERT_EQ(BV_OK, OpenFile(engine, path, u"merla5/raw", 0, file));
        // Eight raw records of 40 to 47 bytes with times 1000 to 1070 in steps of 10. The inner
        // scope closes the file before it is read back.
        for (unsigned i = 0; i < 8; ++i) {
            PacketRecord packet(PacketSpec{Frame(40 + i), 0, 1, 1000 + 10 * i});
            ASSERT_EQ(BV_OK, file->WritePacket(packet.Get(), PFE_NO_LIMIT));
        }
        ASSERT_EQ(BV_OK, file->Close());
    }
    FileRef file;
    ASSERT_EQ(BV_OK, OpenFile(engine, path, u"merla5/raw", 1, file));
    BV_PACKET* packet = nullptr;
    // After the first read the position is at the second record, time 1010.
    ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
    struct Case {
        int mode;
        unsigned long long argument;
        BVRESULT result;
    } cases[] = {{1, 0, BV_OK}, {1, 7, BV_OK}, {2, 1030, BV_OK}, {2, 1035, BV_FAIL}, {3, 0, BV_FAIL}};
    for (const Case& c : cases) {
        // Mode and argument are folded into one trace number, for example 21030 for mode 2 at
        // 1030.
        SCOPED_TRACE(c.mode * 10000 + c.argument);
        // Whatever Rewind returns, the next read gets 1010, so the position did not move.
        // SeekFirstRecord and one read then restore that position for the next case.
        EXPECT_EQ(c.result, file->Rewind(c.mode, c.argument));
        ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
        EXPECT_EQ(1010u, packet->timestamp);
        ASSERT_EQ(BV_OK, file->SeekFirstRecord());
        ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
    }
}

} // namespace
