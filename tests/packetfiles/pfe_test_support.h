// Shared by the packet file tests: a scratch folder, file bytes, packet
// records built in memory and the default engine with its modules.
#pragma once

#include "bvpfe.h"
#include "bvtext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pfetest {

// Creates a folder with a unique name under TMPDIR, or under /tmp when TMPDIR is unset or empty,
// and deletes the folder and everything in it when the object is destroyed.
class ScratchDir {
public:
    ScratchDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/pfetest.XXXXXX";
        // mkdtemp writes the random part into the string itself, which is why the pattern is
        // passed through data(). If it fails, the process aborts, so no test runs without its
        // folder.
        if (!mkdtemp(pattern.data()))
            std::abort();
        m_path = pattern;
    }
    // Deletion goes through the shell, with the path in single quotes.
    ~ScratchDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Converts UTF-8 paths and text to the UTF-16 strings that the engine's calls take.
inline std::u16string Wide(const std::string& text) { return bvtext::FromUtf8(text); }

inline std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty vector, because the stream iterators then yield
    // nothing.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    // Opening with trunc replaces whatever the file held before.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

// Builds the value from `size` bytes starting at `offset`, lowest byte first. For example, the
// bytes 0x80 0 0 0 with size 4 give 128. at() throws std::out_of_range if the field runs past the
// end of the vector.
inline uint64_t LittleEndian(const std::vector<unsigned char>& bytes, size_t offset, unsigned size)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value |= static_cast<uint64_t>(bytes.at(offset + i)) << (8 * i);
    return value;
}

// Stores the lowest `size` bytes of the value, lowest byte first, and drops any higher bits:
// 0x12345 with size 2 writes 0x45 then 0x23. The vector is never grown, so the field must already
// fit.
inline void PutLittleEndian(std::vector<unsigned char>& bytes, size_t offset, uint64_t value, unsigned size)
{
    for (unsigned i = 0; i < size; ++i)
        bytes.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
}

// Frame bytes that differ from offset to offset.
inline std::vector<unsigned char> Frame(size_t length, unsigned seed = 1)
{
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + seed * 13);
    return bytes;
}

// A self-contained packet record held in memory.
struct PacketSpec {
    std::vector<unsigned char> frame;
    uint16_t originalLength = 0;  // 0: the frame's length
    unsigned medium = BV_PACKET_MEDIUM_ETHERNET;
    uint64_t timestamp = 0;
    // Each layer and each extra item takes four bytes in the record. Those bytes are filled when
    // the record is built.
    unsigned layers = 0;
    unsigned extras = 0;
    uint32_t flags = 0;
};

// Owns the bytes of one BV_PACKET, sized by ComputeRecordLength. The pointer from Get points into
// this buffer and stays valid only while the object lives.
class PacketRecord {
public:
    explicit PacketRecord(const PacketSpec& spec)
    {
        const size_t length = BV_PACKET::ComputeRecordLength(0, false, false, spec.frame.size(), spec.layers,
                                                             spec.extras);
        m_bytes.assign(length, 0);
        BV_PACKET* packet = Get();
        // The record and frame lengths are stored in 16 bits and the counts in 8 bits.
        packet->recordLength = static_cast<uint16_t>(length);
        packet->capturedLength = static_cast<uint16_t>(spec.frame.size());
        packet->originalLength = spec.originalLength ? spec.originalLength : static_cast<uint16_t>(spec.frame.size());
        packet->medium = static_cast<uint8_t>(spec.medium);
        packet->layerCount = static_cast<uint8_t>(spec.layers);
        packet->extraItemCount = static_cast<uint8_t>(spec.extras);
        packet->timestamp = spec.timestamp;
        packet->flags = spec.flags;
        if (!spec.frame.empty())
            std::memcpy(packet->GetData(), spec.frame.data(), spec.frame.size());
        // Items numbered so that their place in a file shows.
        unsigned char* items = reinterpret_cast<unsigned char*>(packet->GetLayerListPosition());
        // The item bytes run 0xA0, 0xA1 and so on in order. With one layer and one extra item, the
        // eight bytes are 0xA0 to 0xA7.
        for (unsigned i = 0; i < 4 * (spec.layers + spec.extras); ++i)
            items[i] = static_cast<unsigned char>(0xA0 + i);
    }
    BV_PACKET* Get() { return reinterpret_cast<BV_PACKET*>(m_bytes.data()); }

private:
    std::vector<unsigned char> m_bytes;
};

// The default engine for one test.
class DefaultEngine {
public:
    // A failed lookup is recorded as a test failure but does not stop construction. The destructor
    // releases an engine only if one was stored.
    DefaultEngine() { EXPECT_EQ(BV_OK, BVPFE_GetDefaultFileEngine(&m_engine)); }
    ~DefaultEngine()
    {
        if (m_engine)
            m_engine->Release();
    }
    CPFEFileEngine* operator->() const { return m_engine; }
    CPFEFileEngine* Get() const { return m_engine; }

private:
    CPFEFileEngine* m_engine = nullptr;
};

// A file object released at the end of the scope.
class FileRef {
public:
    FileRef() = default;
    ~FileRef() { Reset(); }
    FileRef(const FileRef&) = delete;
    FileRef& operator=(const FileRef&) = delete;
    // Releases any file already held before handing out the slot, so an opening call never
    // overwrites a live pointer.
    CPFEFile** Out()
    {
        Reset();
        return &m_file;
    }
    CPFEFile* operator->() const { return m_file; }
    CPFEFile* Get() const { return m_file; }
    explicit operator bool() const { return m_file != nullptr; }
    // Nulls the pointer after releasing it, so calling Reset twice releases once.
    void Reset()
    {
        if (m_file)
            m_file->Release();
        m_file = nullptr;
    }

private:
    CPFEFile* m_file = nullptr;
};

// Opens `path` through the default engine.
inline BVRESULT OpenFile(DefaultEngine& engine, const std::string& path, const char16_t* key, int forRead,
                         FileRef& file)
{
    // The tests pass 1 in forRead to read a file and 0 to create one.
    return engine->OpenFile(Wide(path).c_str(), key, forRead, file.Out());
}

} // namespace pfetest
