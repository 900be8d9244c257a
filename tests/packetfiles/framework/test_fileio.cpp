/*
 * Exercises FileBufferIO and CBVFileImpl against real files. The tests cover writing in pieces,
 * committing, overwriting after seeks, opening, reporting write errors (through /dev/full and a
 * lowered file size limit), reading and seeking with and without read-ahead threads, and the
 * cached and buffered CBVFileImpl layer on top. Helpers in the anonymous namespace make scratch
 * directories under each usable file system root, build position-dependent byte patterns, read and
 * write whole files with standard streams, and count the process's threads through
 * /proc/self/task. Most tests build an expected byte vector alongside the calls and compare it
 * with what the file holds afterwards.
 */
#include "pfefileio.h"

#include "bvtext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One mebibyte (1048576 bytes); sizes below are built from it so that they fall on or across the
// class's slot and read-ahead boundaries.
constexpr unsigned kMiB = 0x100000;

// TMPDIR (else /tmp), where direct I/O is usual, and /dev/shm, where the
// page cache is always used.
std::vector<std::string> FileSystems()
{
    // An empty TMPDIR is treated as unset, so the first root is never an empty string.
    const char* base = std::getenv("TMPDIR");
    std::vector<std::string> roots{base && *base ? base : "/tmp"};
    // /dev/shm is added only when this process may write there, so the loops over FileSystems()
    // run once or twice.
    if (access("/dev/shm", W_OK) == 0)
        roots.push_back("/dev/shm");
    return roots;
}

// Owns a fresh, uniquely named directory for one test; everything inside it is removed recursively
// when the object goes out of scope.
class ScratchDir {
public:
    // The default argument calls FileSystems() at each construction and takes its first root,
    // TMPDIR or /tmp.
    explicit ScratchDir(const std::string& root = FileSystems().front())
    {
        // mkdtemp replaces the trailing XXXXXX in place, which needs the writable buffer that
        // std::string::data() gives.
        std::string pattern = root + "/pfefileio.XXXXXX";
        const char* made = mkdtemp(pattern.data());
        // Without a directory no test can run, and a constructor cannot use gtest's ASSERT macros,
        // so the process ends.
        if (!made)
            std::abort();
        m_path = made;
    }
    // The result of rm is ignored; a directory that cannot be removed does not fail the test.
    ~ScratchDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    // File("") yields the directory path with a trailing slash; OpenFailures uses it to open a
    // folder as if it were a file.
    std::string File(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Open takes UTF-16 paths, so every UTF-8 path from ScratchDir goes through this conversion.
std::u16string Wide(const std::string& path) { return bvtext::FromUtf8(path); }

// Bytes that differ from offset to offset, so that misplaced data shows.
std::vector<unsigned char> Pattern(size_t length, unsigned seed)
{
    // The same length and seed always give the same bytes, which lets a test regenerate content to
    // compare instead of keeping a copy.
    std::vector<unsigned char> bytes(length);
    // Scaling the seed spreads neighbouring seeds apart, so pieces written with seeds 1, 2, 3 do
    // not start alike; unsigned arithmetic wraps modulo 2^32.
    uint32_t x = seed * 2654435761u + 1;
    for (unsigned char& b : bytes) {
        // A linear congruential step; only the top byte of each state is kept because the low bits
        // of such a generator repeat in short cycles.
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    return bytes;
}

std::vector<unsigned char> ReadWholeFile(const std::string& path)
{
    // A missing or unreadable file leaves the stream failed, and the result is then an empty
    // vector; tests use that to check that a file is empty.
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    // trunc drops any earlier contents, so the file holds exactly these bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path)
{
    // Any successful stat counts, whatever the kind of entry.
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Counts this process's threads, one entry per thread under /proc/self/task; it returns 0 if the
// directory cannot be opened.
size_t CountTasks()
{
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        // Skips "." and "..", the only entries there that start with a dot.
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count;
}

// A joined thread can stay listed for a moment while the system ends it:
// the count once it has held still for a few samples (at most a second).
size_t CountThreads()
{
    // Samples every 2 ms until three samples in a row agree, or 500 samples have passed. Example:
    // samples 5, 4, 4, 4, 4 reset the run at the change and return 4 after the third repeat.
    size_t count = CountTasks();
    unsigned same = 0;
    for (unsigned i = 0; i < 500 && same < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const size_t now = CountTasks();
        // A changed count starts the run again from zero.
        same = now == count ? same + 1 : 0;
        count = now;
    }
    return count;
}

} // namespace

// ---- Writing ----------------------------------------------------------------

TEST(FileBufferIO, PiecesEndAtTheLogicalSizeWithTheirBytesInOrder)
{
    // Each case is a list of Write lengths; the total runs from zero bytes to more than 18 MiB.
    struct Case {
        const char* name;
        std::vector<unsigned> pieces;
    } cases[] = {
        {"nothing", {}},
        {"one byte", {1}},
        {"less than a sector", {24}},
        {"odd pieces", {7, 511, 513, 4095, 4097, 1}},
        {"one slot exactly", {FileBufferIO::kSlotCapacity}},
        {"5 MiB: two slots full, the third open", {5 * kMiB}},
        {"crossing slots in odd pieces", {3 * kMiB - 3, 1234567, 9, 2 * kMiB + 1}},
        {"more than the eight slots", {9 * kMiB + 17, 9 * kMiB + 5}},
    };
    // Each case runs on every root, because direct I/O and the page cache take different paths
    // through the class.
    for (const std::string& root : FileSystems()) {
        ScratchDir dir(root);
        for (const Case& c : cases) {
            SCOPED_TRACE(root + ": " + c.name);
            // Every case reuses one name; opening for writing replaces the file left by the
            // previous case.
            const std::string path = dir.File("pieces");
            std::vector<unsigned char> expected;
            FileBufferIO file;
            ASSERT_EQ(file.Open(Wide(path).c_str(), PFE_OPEN_WRITE), BV_OK);
            EXPECT_EQ(file.GetMode(), PFE_FILE_WRITE);
            unsigned seed = 0;
            // Seeds count up from 1 within a case, so each piece differs from the one before it
            // and a misplaced piece shows.
            for (unsigned length : c.pieces) {
                const std::vector<unsigned char> piece = Pattern(length, ++seed);
                ASSERT_EQ(file.Write(piece.data(), length), BV_OK);
                expected.insert(expected.end(), piece.begin(), piece.end());
                // Writing only appends here, so position and size both equal the bytes written so
                // far after every piece.
                EXPECT_EQ(file.GetPosition(), expected.size());
                EXPECT_EQ(file.GetSize(), expected.size());
            }
            EXPECT_EQ(file.Close(), BV_OK);
            EXPECT_EQ(file.GetMode(), PFE_FILE_CLOSED);
            // EXPECT_TRUE around == keeps gtest from printing vectors that can reach megabytes
            // when they differ.
            EXPECT_TRUE(ReadWholeFile(path) == expected);
        }
    }
}

// A committed file holds on disk every byte written so far, nothing more,
// and takes further pieces where it ended.
TEST(FileBufferIO, CommitPutsEveryWrittenByteOnDiskAndWritingGoesOn)
{
    // One step of a case: write `length` bytes, then commit if `commit` is set.
    struct Piece {
        unsigned length;
        bool commit;  // after the piece
    };
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
    } cases[] = {
        {"nothing written", {{0, true}}},
        {"part of a sector, then more", {{24, true}, {100, true}, {5000, false}, {7, true}}},
        {"a sector exactly, twice", {{512, true}, {4096, true}}},
        {"within one slot, committed often", {{700, true}, {700, true}, {700, true}, {700, true}}},
        {"across slots", {{3 * kMiB - 3, true}, {1234567, false}, {9, true}, {2 * kMiB + 1, true}}},
        {"committed twice in a row", {{333, true}, {0, true}}},
    };
    for (const std::string& root : FileSystems()) {
        ScratchDir dir(root);
        for (const Case& c : cases) {
            SCOPED_TRACE(root + ": " + c.name);
            const std::string path = dir.File("committed");
            std::vector<unsigned char> expected;
            FileBufferIO file;
            ASSERT_EQ(file.Open(Wide(path).c_str(), PFE_OPEN_WRITE), BV_OK);
            unsigned seed = 0;
            for (const Piece& piece : c.pieces) {
                const std::vector<unsigned char> bytes = Pattern(piece.length, ++seed);
                // A zero-length piece calls no Write, so it tests Commit alone, for example a
                // second Commit right after the first.
                if (piece.length) {
                    ASSERT_EQ(file.Write(bytes.data(), piece.length), BV_OK);
                }
                expected.insert(expected.end(), bytes.begin(), bytes.end());
                if (!piece.commit)
                    continue;
                ASSERT_EQ(file.Commit(), BV_OK);
                // The file on disk must match exactly, so a 24-byte commit leaves 24 bytes,
                // whatever the sector size of direct I/O.
                EXPECT_TRUE(ReadWholeFile(path) == expected);
                EXPECT_EQ(file.GetSize(), expected.size());
            }
            EXPECT_EQ(file.Close(), BV_OK);
            EXPECT_TRUE(ReadWholeFile(path) == expected);
        }
    }
}

// Commit before Open fails with DOM_E_NOTOPEN, succeeds without changing a file open for reading,
// and reports a failed write.
TEST(FileBufferIO, CommitOfReadOnlyClosedAndFailedFiles)
{
    ScratchDir dir;
    const std::string path = dir.File("read");
    WriteWholeFile(path, Pattern(100, 1));
    FileBufferIO file;
    EXPECT_EQ(file.Commit(), DOM_E_NOTOPEN);
    ASSERT_EQ(file.Open(Wide(path).c_str(), PFE_OPEN_READ), BV_OK);
    EXPECT_EQ(file.Commit(), BV_OK);
    EXPECT_TRUE(ReadWholeFile(path) == Pattern(100, 1));
    file.Close();

    FileBufferIO full;
    // On /dev/full every write fails with ENOSPC. Write still returns BV_OK because 100 bytes only
    // gather in memory; the error shows at Commit and again at Close.
    ASSERT_EQ(full.Open(u"/dev/full", PFE_OPEN_WRITE), BV_OK);
    const std::vector<unsigned char> bytes = Pattern(100, 2);
    ASSERT_EQ(full.Write(bytes.data(), 100), BV_OK);
    EXPECT_EQ(full.Commit(), DOM_E_NOPACKET);
    EXPECT_EQ(full.Close(), DOM_E_NOPACKET);
}

TEST(FileBufferIO, OverwriteAfterSeekChangesOnlyThoseBytes)
{
    // Each case writes `initial` bytes, seeks back and overwrites part of them, sometimes running
    // past the old end.
    struct Case {
        const char* name;
        unsigned initial;   // bytes written first
        unsigned seekTo;    // then Seek(seekTo, 0)
        unsigned overwrite; // and this many bytes written there
    } cases[] = {
        {"24 bytes at 0 of a longer file", 10000, 0, 24},
        {"inside one sector", 10000, 100, 50},
        {"across a sector boundary", 10000, 4090, 20},
        {"at 0 of a file still in its first slot", 300, 0, 24},
        {"over the end: the file grows", 5000, 4990, 100},
        {"from the end", 4097, 4097, 3},
        {"over a slot boundary of a large file", 5 * kMiB, 2 * kMiB - 10, 30},
    };
    for (const std::string& root : FileSystems()) {
        ScratchDir dir(root);
        for (const Case& c : cases) {
            SCOPED_TRACE(root + ": " + c.name);
            const std::string path = dir.File("overwrite");
            // The expected content starts as the first write and is patched below the same way the
            // file should be.
            std::vector<unsigned char> expected = Pattern(c.initial, 1);
            const std::vector<unsigned char> patch = Pattern(c.overwrite, 2);
            FileBufferIO file;
            ASSERT_EQ(file.Open(Wide(path).c_str(), PFE_OPEN_WRITE), BV_OK);
            ASSERT_EQ(file.Write(expected.data(), c.initial), BV_OK);
            ASSERT_EQ(file.Seek(c.seekTo, 0), BV_OK);
            ASSERT_EQ(file.Write(patch.data(), c.overwrite), BV_OK);
            EXPECT_EQ(file.GetPosition(), c.seekTo + c.overwrite);
            // The file grows when the patch runs past its end. Example: 5000 bytes, seek to 4990,
            // write 100 gives 5090 bytes.
            expected.resize(std::max<size_t>(expected.size(), c.seekTo + c.overwrite));
            std::copy(patch.begin(), patch.end(), expected.begin() + c.seekTo);
            EXPECT_EQ(file.GetSize(), expected.size());
            EXPECT_EQ(file.Close(), BV_OK);
            EXPECT_TRUE(ReadWholeFile(path) == expected);
        }
    }
}

// Models a format that writes a 24-byte header, then records, then rewrites the header with final
// counts.
TEST(FileBufferIO, HeaderRewrittenAfterRecordsAndReadBackWhileWriting)
{
    ScratchDir dir;
    const std::string path = dir.File("header");
    std::vector<unsigned char> expected = Pattern(24, 1);
    FileBufferIO file;
    ASSERT_EQ(file.Open(Wide(path).c_str(), PFE_OPEN_WRITE), BV_OK);
    ASSERT_EQ(file.Write(expected.data(), 24), BV_OK);
    // Record lengths are 60 + 37*i for i below 200, so they range from 60 to 7423 bytes and total
    // 748300, plus the 24 header bytes.
    for (unsigned i = 0; i < 200; ++i) {
        const std::vector<unsigned char> record = Pattern(60 + i * 37, 10 + i);
        ASSERT_EQ(file.Write(record.data(), static_cast<unsigned>(record.size())), BV_OK);
        expected.insert(expected.end(), record.begin(), record.end());
    }
    // The format keeps counts in its header and writes it again.
    const std::vector<unsigned char> header = Pattern(24, 99);
    // Origin 0 counts from the start, 1 from the current position and 2 from the size, as
    // SeekOrigins checks.
    ASSERT_EQ(file.Seek(0, 0), BV_OK);
    ASSERT_EQ(file.Write(header.data(), 24), BV_OK);
    std::copy(header.begin(), header.end(), expected.begin());

    // Reading in write mode sees every byte written so far.
    std::vector<unsigned char> back(100);
    unsigned done = 0;
    ASSERT_EQ(file.Seek(0, 0), BV_OK);
    // Read works in write mode and must return the rewritten header, not the one first written.
    ASSERT_EQ(file.Read(back.data(), 100, &done), BV_OK);
    EXPECT_EQ(done, 100u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), expected.begin()));
    // Seeking to the end, offset 0 from origin 2, lets appending resume after the rewrite.
    ASSERT_EQ(file.Seek(0, 2), BV_OK);
    const std::vector<unsigned char> tail = Pattern(777, 5);
    ASSERT_EQ(file.Write(tail.data(), 777), BV_OK);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(file.Close(), BV_OK);
    EXPECT_TRUE(ReadWholeFile(path) == expected);
}

TEST(FileBufferIO, WriteRefusedOnReadOnlyOrClosedFile)
{
    ScratchDir dir;
    const std::string path = dir.File("ro");
    WriteWholeFile(path, Pattern(100, 1));
    FileBufferIO file;
    const unsigned char byte = 1;
    // A Write before Open fails with DOM_E_NOTOPEN and a Write on a file open for reading fails
    // with DOM_E_ACCESSMODE; neither changes the file on disk.
    EXPECT_EQ(file.Write(&byte, 1), DOM_E_NOTOPEN);
    ASSERT_EQ(file.Open(Wide(path).c_str(), PFE_OPEN_READ), BV_OK);
    EXPECT_EQ(file.Write(&byte, 1), DOM_E_ACCESSMODE);
    EXPECT_EQ(file.Close(), BV_OK);
    EXPECT_EQ(ReadWholeFile(path), Pattern(100, 1));
}

// ---- Opening --------------------------------------------------------------

TEST(FileBufferIO, OpenFailures)
{
    ScratchDir dir;
    FileBufferIO file;
    // A null path fails with its own code, DOM_E_EMPTYPATH, before any file system call.
    EXPECT_EQ(file.Open(nullptr, PFE_OPEN_READ), DOM_E_EMPTYPATH);

    const std::string missing = dir.File("missing");
    // Opening a missing file for reading fails, leaves the object closed and creates nothing.
    EXPECT_EQ(file.Open(Wide(missing).c_str(), PFE_OPEN_READ), DOM_E_NOPACKET);
    EXPECT_FALSE(Exists(missing)) << "reading must not create the file";
    EXPECT_EQ(file.GetMode(), PFE_FILE_CLOSED);

    EXPECT_EQ(file.Open(Wide(dir.File("")).c_str(), PFE_OPEN_READ), DOM_E_NOPACKET) << "a folder";
    // Writing cannot create intermediate folders; the open fails.
    EXPECT_EQ(file.Open(Wide(dir.File("no/such/folder")).c_str(), PFE_OPEN_WRITE), DOM_E_NOPACKET);

    // A file name of kMaxPath characters plus the directory makes the full path longer than
    // kMaxPath, which Open refuses without creating anything.
    const std::string longPath = dir.File(std::string(FileBufferIO::kMaxPath, 'x').c_str());
    EXPECT_EQ(file.Open(Wide(longPath).c_str(), PFE_OPEN_WRITE), DOM_E_NOPACKET);
    EXPECT_FALSE(Exists(longPath));
}

TEST(FileBufferIO, OpenForWritingReplacesAndReadingReportsTheSize)
{
    ScratchDir dir;
    const std::string path = dir.File("existing");
    WriteWholeFile(path, Pattern(5000, 1));
    FileBufferIO file;
    ASSERT_EQ(file.Open(Wide(path).c_str(), PFE_OPEN_READ), BV_OK);
    EXPECT_EQ(file.GetMode(), PFE_FILE_READ);
    EXPECT_EQ(file.GetSize(), 5000u);
    EXPECT_EQ(file.GetPosition(), 0u);
    EXPECT_EQ(bvtext::ToUtf8(file.GetPath()), path);
    // The reported sector size is never below kDefaultSectorSize.
    EXPECT_GE(file.GetSectorSize(), FileBufferIO::kDefaultSectorSize);

    // Opening an open object for writing closes the reader first and truncates the existing file
    // to zero bytes.
    ASSERT_EQ(file.Open(Wide(path).c_str(), PFE_OPEN_WRITE), BV_OK); // closes the reader first
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_EQ(file.Close(), BV_OK);
    EXPECT_TRUE(ReadWholeFile(path).empty());
}

// Every file open for writing has a writer thread of its own; the threads
// of closed files are kept for the next files (a few at most), so that a
// ring of files starts none per file.
TEST(FileBufferIO, WriterThreadsOfClosedFilesServeTheNextFiles)
{
    ScratchDir dir;
    {
        // One more file than are kept: afterwards exactly kIdleQueues wait.
        FileBufferIO warm[FileBufferIO::kIdleQueues + 1];
        for (unsigned i = 0; i < FileBufferIO::kIdleQueues + 1; ++i)
            ASSERT_EQ(warm[i].Open(Wide(dir.File(("w" + std::to_string(i)).c_str())).c_str(), PFE_OPEN_WRITE), BV_OK);
    }
    const size_t before = CountThreads();
    {
        FileBufferIO reader;
        WriteWholeFile(dir.File("r"), Pattern(10, 1));
        ASSERT_EQ(reader.Open(Wide(dir.File("r")).c_str(), PFE_OPEN_READ), BV_OK);
        // A file open for reading starts no thread.
        EXPECT_EQ(CountThreads(), before) << "reading needs no thread";

        FileBufferIO a, b, c;
        ASSERT_EQ(a.Open(Wide(dir.File("a")).c_str(), PFE_OPEN_WRITE), BV_OK);
        ASSERT_EQ(b.Open(Wide(dir.File("b")).c_str(), PFE_OPEN_WRITE), BV_OK);
        ASSERT_EQ(c.Open(Wide(dir.File("c")).c_str(), PFE_OPEN_WRITE), BV_OK);
        // Three writers take the kIdleQueues kept threads first and start only the rest, so the
        // test assumes kIdleQueues is at most 3.
        EXPECT_EQ(CountThreads(), before + 3 - FileBufferIO::kIdleQueues) << "the kept ones serve first";

        ASSERT_EQ(b.Close(), BV_OK);
        // A closed writer's thread goes back to the idle set instead of ending, so the count does
        // not change.
        EXPECT_EQ(CountThreads(), before + 3 - FileBufferIO::kIdleQueues) << "b's thread is kept";
        // Reopening a closes its first file; the new file takes a kept thread, and the count stays
        // the same.
        ASSERT_EQ(a.Open(Wide(dir.File("a2")).c_str(), PFE_OPEN_WRITE), BV_OK); // closes a first
        EXPECT_EQ(CountThreads(), before + 3 - FileBufferIO::kIdleQueues);
        // c is closed by its destructor.
    }
    // Closing a, c and the reader refills the idle set to kIdleQueues, and every thread beyond
    // that ends.
    EXPECT_EQ(CountThreads(), before) << "beyond the kept ones, threads end with their files";

    // A ring: each file's bytes are its own although the slots served the
    // files before it.
    for (unsigned i = 0; i < 6; ++i) {
        FileBufferIO file;
        // Names alternate between ring0 and ring1, so each open also replaces a file written two
        // rounds earlier.
        const std::string path = dir.File(("ring" + std::to_string(i % 2)).c_str());
        ASSERT_EQ(file.Open(Wide(path).c_str(), PFE_OPEN_WRITE), BV_OK);
        // Each file gets more than 1 MiB with its own seed and a length differing by 1000 bytes,
        // so bytes left over from a reused slot would show.
        const std::vector<unsigned char> bytes = Pattern(kMiB + 1000 * i + 3, i);
        ASSERT_EQ(file.Write(bytes.data(), static_cast<unsigned>(bytes.size())), BV_OK);
        // Each file in the ring is served by a kept thread, so the count stays at the baseline.
        EXPECT_EQ(CountThreads(), before) << "file " << i;
        ASSERT_EQ(file.Close(), BV_OK);
        EXPECT_EQ(ReadWholeFile(path), bytes) << "file " << i;
    }
}

// ---- Write errors ------------------------------------------------------------

TEST(FileBufferIO, WriteErrorIsReportedAtTheNextWriteAndAtClose)
{
    FileBufferIO file;
    ASSERT_EQ(file.Open(u"/dev/full", PFE_OPEN_WRITE), BV_OK);
    // One slot's worth of bytes fills a slot, which is then queued for the writer thread, so the
    // failure happens on that thread rather than in Write.
    const std::vector<unsigned char> chunk = Pattern(FileBufferIO::kSlotCapacity, 1);
    ASSERT_EQ(file.Write(chunk.data(), FileBufferIO::kSlotCapacity), BV_OK); // first slot queued

    // Polls for up to ten seconds for the writer thread to record its failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!file.HasWriteFailed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(file.HasWriteFailed());

    const unsigned char byte = 0;
    // Once recorded, the failure makes every later Write fail.
    EXPECT_EQ(file.Write(&byte, 1), DOM_E_NOPACKET);
    EXPECT_EQ(file.Write(&byte, 1), DOM_E_NOPACKET) << "the failure stays";
    // GetWriteError keeps the system's errno, ENOSPC for /dev/full, and still has it after Close.
    EXPECT_EQ(file.GetWriteError(), ENOSPC);
    EXPECT_EQ(file.Close(), DOM_E_NOPACKET);
    EXPECT_EQ(file.GetWriteError(), ENOSPC) << "told after Close";

    // A file reopened afterwards starts clean.
    ScratchDir dir;
    // Opening a new file clears the stored error, so writing and closing succeed.
    ASSERT_EQ(file.Open(Wide(dir.File("clean")).c_str(), PFE_OPEN_WRITE), BV_OK);
    EXPECT_EQ(file.GetWriteError(), 0);
    EXPECT_EQ(file.Write(&byte, 1), BV_OK);
    EXPECT_EQ(file.Close(), BV_OK);
}

// A write that fails part of the way (here at the file size limit): the
// file keeps what reached it up to the last whole end marked there, with no
// hole in place of the rest, and tells the system's error.
TEST(FileBufferIO, AFailedFileIsCutAtTheLastWholeEndThatReachedIt)
{
    constexpr unsigned kRecord = 1000;
    // Whole sectors, as a direct write goes out.
    constexpr uint64_t kLimit = kMiB + 8192;
    const std::vector<unsigned char> bytes = Pattern(3 * kMiB, 7);
    for (const std::string& root : FileSystems()) {
        ScratchDir dir(root);
        const std::string path = dir.File("cut");
        FileBufferIO file;
        ASSERT_EQ(file.Open(Wide(path).c_str(), PFE_OPEN_WRITE), BV_OK);
        // Ignoring SIGXFSZ makes a write past RLIMIT_FSIZE fail with EFBIG instead of ending the
        // process.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit before {};
        getrlimit(RLIMIT_FSIZE, &before);
        struct rlimit limit = before;
        limit.rlim_cur = kLimit;
        // Only the soft limit is lowered, after Open, and it is restored right after Close so
        // later tests can write large files.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        // Only whole records of the buffer: the failure may be noticed at
        // any later write, or only by Close.
        for (size_t at = 0; at + kRecord <= bytes.size() && file.Write(bytes.data() + at, kRecord) == BV_OK;
             at += kRecord)
            file.MarkWhole(at + kRecord);
        const BVRESULT closed = file.Close();
        setrlimit(RLIMIT_FSIZE, &before);
        EXPECT_EQ(closed, DOM_E_NOPACKET) << root;
        EXPECT_EQ(file.GetWriteError(), EFBIG) << root;
        const std::vector<unsigned char> kept = ReadWholeFile(path);
        // 1056768 / 1000 * 1000 = 1056000: 1056 whole records fit under the limit, and the 1057th
        // would end at 1057000, past it.
        const size_t whole = kLimit / kRecord * kRecord;
        ASSERT_EQ(kept.size(), whole) << root;
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), bytes.begin())) << root;
    }
}

TEST(FileBufferIO, WriteErrorOfTheLastSlotIsReportedByClose)
{
    FileBufferIO file;
    ASSERT_EQ(file.Open(u"/dev/full", PFE_OPEN_WRITE), BV_OK);
    const std::vector<unsigned char> few = Pattern(100, 1);
    // 100 bytes only gather in memory, so the failure can appear only when Close writes the last
    // slot.
    ASSERT_EQ(file.Write(few.data(), 100), BV_OK); // still gathering: nothing written yet
    EXPECT_EQ(file.Close(), DOM_E_NOPACKET);
}

TEST(FileBufferIO, ProducerLearnsOfTheFailureBeforeTheRingComesRound)
{
    FileBufferIO file;
    ASSERT_EQ(file.Open(u"/dev/full", PFE_OPEN_WRITE), BV_OK);
    const std::vector<unsigned char> chunk = Pattern(FileBufferIO::kSlotCapacity, 1);
    unsigned accepted = 0;
    // Writes whole slots until one is refused. The bound of kSlotCount + 1 acceptances keeps the
    // loop finite if no refusal ever comes.
    while (accepted <= FileBufferIO::kSlotCount && file.Write(chunk.data(), FileBufferIO::kSlotCapacity) == BV_OK)
        ++accepted;
    // At most kSlotCount writes succeed, so the failure is reported before the producer would need
    // a slot for the second time.
    EXPECT_LE(accepted, FileBufferIO::kSlotCount);
    EXPECT_EQ(file.Close(), DOM_E_NOPACKET);
}

// ---- Reading and seeking -----------------------------------------------------

TEST(FileBufferIO, ReadsWithinAndBeyondTheEnd)
{
    // Larger than the read-ahead reach named in the last case, so a read can cross it.
    constexpr unsigned kSize = 9 * kMiB + 123;
    struct Case {
        const char* name;
        uint64_t position;
        unsigned length;
        BVRESULT result;
    } cases[] = {
        {"first bytes", 0, 10, BV_OK},
        {"last 10 bytes", kSize - 10, 10, BV_OK},
        {"last byte", kSize - 1, 1, BV_OK},
        {"1 byte beyond the end", kSize - 10, 11, DOM_E_NOPACKET},
        {"at the end", kSize, 1, DOM_E_NOPACKET},
        {"nothing to read", 100, 0, DOM_E_POINTER},
        {"8 MiB at an odd offset", 12345, FileBufferIO::kMaxReadLength, BV_OK},
        {"one byte over 8 MiB", 0, FileBufferIO::kMaxReadLength + 1, DOM_E_NOPACKET},
        {"across the read-ahead", 8 * kMiB - 7, 5000, BV_OK},
    };
    ScratchDir dir;
    const std::string path = dir.File("read");
    const std::vector<unsigned char> content = Pattern(kSize, 3);
    WriteWholeFile(path, content);
    FileBufferIO file;
    ASSERT_EQ(file.Open(Wide(path).c_str(), PFE_OPEN_READ), BV_OK);
    // One byte larger than kMaxReadLength, so the over-limit case stays inside the buffer even if
    // Read accepted it.
    std::vector<unsigned char> buffer(FileBufferIO::kMaxReadLength + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(file.Seek(static_cast<long long>(c.position), 0), BV_OK);
        // Preset to a nonzero value so the test sees a failed Read set it to 0.
        unsigned done = 12345;
        EXPECT_EQ(file.Read(buffer.data(), c.length, &done), c.result);
        if (c.result == BV_OK) {
            EXPECT_EQ(done, c.length);
            EXPECT_EQ(file.GetPosition(), c.position + c.length);
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.length, content.begin() + c.position));
        } else {
            EXPECT_EQ(done, 0u);
            EXPECT_EQ(file.GetPosition(), c.position) << "a failed read leaves the position";
        }
    }
    // A null buffer fails with DOM_E_INVALIDARG.
    EXPECT_EQ(file.Read(nullptr, 1, nullptr), DOM_E_INVALIDARG);
}

TEST(FileBufferIO, SequentialReadsInOddPiecesMatchTheFile)
{
    ScratchDir dir;
    const std::string path = dir.File("seq");
    const std::vector<unsigned char> content = Pattern(20 * kMiB + 999, 4);
    WriteWholeFile(path, content);
    FileBufferIO file;
    ASSERT_EQ(file.Open(Wide(path).c_str(), PFE_OPEN_READ), BV_OK);
    std::vector<unsigned char> back;
    std::vector<unsigned char> piece(70000);
    unsigned length = 1;
    while (back.size() < content.size()) {
        // Lengths follow l = l*7 % 69997 + 1 from 1: 8, 57, 400, 2801, 19608, 67260, and so on.
        // They never exceed 69997, which fits the 70000-byte piece, and are capped by what is
        // left.
        length = static_cast<unsigned>(std::min<size_t>(length * 7 % 69997 + 1, content.size() - back.size()));
        unsigned done = 0;
        ASSERT_EQ(file.Read(piece.data(), length, &done), BV_OK) << back.size();
        // Appends only the bytes reported done.
        back.insert(back.end(), piece.begin(), piece.begin() + done);
    }
    EXPECT_TRUE(back == content);
}

TEST(FileBufferIO, SeekOrigins)
{
    struct Case {
        const char* name;
        long long offset;
        int origin;
        BVRESULT result;
        // Cases run in order on one file, so each starts where the one before left the position; a
        // failed seek must leave it unchanged.
        uint64_t position; // afterwards
    } cases[] = {
        {"start", 10, 0, BV_OK, 10},
        {"current forward", 5, 1, BV_OK, 15},
        {"current back", -15, 1, BV_OK, 0},
        {"before the start", -1, 1, DOM_E_NOPACKET, 0},
        {"at the size", 0, 2, BV_OK, 100},
        {"past the size", 1, 2, DOM_E_NOPACKET, 100},
        {"from the end back", -100, 2, BV_OK, 0},
        {"negative from the start", -1, 0, DOM_E_NOPACKET, 0},
        {"unknown origin", 0, 3, DOM_E_NOPACKET, 0},
        {"most negative", LLONG_MIN, 1, DOM_E_NOPACKET, 0},
        {"largest", LLONG_MAX, 1, DOM_E_NOPACKET, 0},
    };
    ScratchDir dir;
    const std::string path = dir.File("seek");
    WriteWholeFile(path, Pattern(100, 5));
    FileBufferIO file;
    // Seek and Rewind before Open both fail with DOM_E_NOTOPEN.
    EXPECT_EQ(file.Seek(0, 0), DOM_E_NOTOPEN);
    EXPECT_EQ(file.Rewind(), DOM_E_NOTOPEN);
    ASSERT_EQ(file.Open(Wide(path).c_str(), PFE_OPEN_READ), BV_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file.Seek(c.offset, c.origin), c.result);
        EXPECT_EQ(file.GetPosition(), c.position);
    }
    ASSERT_EQ(file.Seek(50, 0), BV_OK);
    // Rewind returns to offset 0 from anywhere.
    EXPECT_EQ(file.Rewind(), BV_OK);
    EXPECT_EQ(file.GetPosition(), 0u);
}

// ---- Reading ahead on the file's thread ---------------------------------------

// Reads `length` bytes at the position and checks them against the file's.
void ExpectRead(FileBufferIO& file, const std::vector<unsigned char>& content, unsigned length,
                std::vector<unsigned char>& buffer)
{
    // The start position is taken before Read moves it, and the comparison uses it as the offset
    // into the content.
    const uint64_t position = file.GetPosition();
    unsigned done = 0;
    // ASSERT here returns only from this helper; callers that must stop check HasFatalFailure.
    ASSERT_EQ(file.Read(buffer.data(), length, &done), BV_OK) << "at " << position << " for " << length;
    ASSERT_EQ(done, length);
    ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + length, content.begin() + position))
        << "at " << position << " for " << length;
}

// Checks that the read-ahead threads start only after a large file has been read on in order, and
// end at Close.
TEST(FileBufferIO, ThreadReadsAheadOnlyForLargeFilesReadInOrder)
{
    ScratchDir dir;
    const size_t before = CountThreads();
    std::vector<unsigned char> buffer(kMiB);
    {
        // Smaller than the ring: read to the end without a thread.
        const std::vector<unsigned char> content = Pattern(6 * kMiB, 21);
        WriteWholeFile(dir.File("small"), content);
        FileBufferIO file;
        ASSERT_EQ(file.Open(Wide(dir.File("small")).c_str(), PFE_OPEN_READ), BV_OK);
        // Stops before a final record shorter than 1000 bytes.
        while (file.GetPosition() + 1000 <= content.size())
            ExpectRead(file, content, 1000, buffer);
        EXPECT_EQ(CountThreads(), before);
    }
    const std::vector<unsigned char> content = Pattern(24 * kMiB + 77, 22);
    WriteWholeFile(dir.File("large"), content);
    FileBufferIO file;
    ASSERT_EQ(file.Open(Wide(dir.File("large")).c_str(), PFE_OPEN_READ), BV_OK);
    ExpectRead(file, content, 2000, buffer);
    // One 2000-byte read at the start needs no thread, so a short probe of a large file stays
    // cheap.
    EXPECT_EQ(CountThreads(), before) << "a probe's first read needs no thread";
    while (file.GetPosition() < 3 * kMiB)
        ExpectRead(file, content, 3001, buffer);
    // Reading on in order to 3 MiB adds exactly kReadAheadThreads threads.
    EXPECT_EQ(CountThreads(), before + FileBufferIO::kReadAheadThreads) << "reading on takes the file's threads";
    ASSERT_EQ(file.Close(), BV_OK);
    EXPECT_EQ(CountThreads(), before) << "Close ends it";
}

// Reads and seeks from a fixed script against the file's bytes: records read
// in order, steps back within and before the ring, skips within and beyond
// what was read ahead, reads longer than a part, and to the last byte.
TEST(FileBufferIO, ReadsAndSeeksAcrossTheReadAheadMatchTheFile)
{
    // 40 MiB plus an odd tail, so the last part of the file is short.
    constexpr size_t kSize = 40 * kMiB + 4321;
    const std::vector<unsigned char> content = Pattern(kSize, 23);
    for (const std::string& root : FileSystems()) {
        SCOPED_TRACE(root);
        ScratchDir dir(root);
        WriteWholeFile(dir.File("mixed"), content);
        FileBufferIO file;
        ASSERT_EQ(file.Open(Wide(dir.File("mixed")).c_str(), PFE_OPEN_READ), BV_OK);
        std::vector<unsigned char> buffer(FileBufferIO::kMaxReadLength);
        // A fixed seed makes the script the same on every run and on every root, since x is reset
        // for each root.
        uint32_t x = 12345;
        const auto next = [&x](uint32_t below) {
            x = x * 1664525u + 1013904223u;
            // Uses the bits above the lowest 8 and returns a value in [0, below).
            return (x >> 8) % below;
        };
        for (unsigned step = 0; step < 3000; ++step) {
            const uint64_t position = file.GetPosition();
            long long to = -1;
            // Values 0 to 5 seek in one of six ways; values 6 to 39 (34 in 40) read on in order
            // without a seek.
            switch (next(40)) {
            case 0: to = static_cast<long long>(position) - next(4096); break;                   // back a little
            case 1: to = static_cast<long long>(position) - 3 * kMiB - next(kMiB); break;       // before the ring
            case 2: to = static_cast<long long>(position) + next(4 * kMiB); break;              // into what was read ahead
            case 3: to = static_cast<long long>(position) + 9 * kMiB + next(kMiB); break;       // beyond it
            case 4: to = static_cast<long long>(kSize) - next(3 * kMiB); break;                  // near the end
            case 5: to = next(kMiB); break;                                                      // near the start
            default: break;
            }
            // Targets below 0 or past the size are skipped, which leaves the position where it
            // was; seeking exactly to the size is allowed.
            if (to >= 0 && static_cast<uint64_t>(to) <= kSize) {
                ASSERT_EQ(file.Seek(to, 0), BV_OK);
            }
            const uint64_t left = kSize - file.GetPosition();
            // One read in ten asks for up to 3 MiB, the rest for 1 to 1600 bytes, and one in 200
            // asks for kMaxReadLength. All draws happen before the end check, so the script stays
            // the same.
            unsigned length = next(10) == 0 ? next(3 * kMiB) + 1 : next(1600) + 1;
            if (next(200) == 0)
                length = FileBufferIO::kMaxReadLength;
            if (left == 0)
                continue;
            // The length is capped by what is left, so every read must succeed in full.
            ExpectRead(file, content, static_cast<unsigned>(std::min<uint64_t>(length, left)), buffer);
            if (HasFatalFailure())
                return;
        }
    }
}

// Bytes this process has asked the system to read so far.
long long BytesRead()
{
    // The rchar line of /proc/self/io counts bytes passed through read-type calls, whether the
    // page cache served them or not.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    // -1 means the file or its rchar line is missing.
    return -1;
}

// A jump far ahead while reading ahead reads what the jump lands on, not
// every byte it skipped.
TEST(FileBufferIO, SeekFarAheadWhileReadingAheadSkipsTheGap)
{
    // The test needs the rchar counter and is skipped without it.
    if (BytesRead() < 0)
        GTEST_SKIP() << "no /proc/self/io";
    ScratchDir dir;
    const std::vector<unsigned char> content = Pattern(96 * kMiB, 26);
    WriteWholeFile(dir.File("far"), content);
    FileBufferIO file;
    ASSERT_EQ(file.Open(Wide(dir.File("far")).c_str(), PFE_OPEN_READ), BV_OK);
    std::vector<unsigned char> buffer(64 * 1024);
    // Reads the first MiB in order so that read-ahead is running before the jump.
    while (file.GetPosition() < kMiB)
        ExpectRead(file, content, 64 * 1024, buffer);
    const long long before = BytesRead();
    ASSERT_EQ(file.Seek(static_cast<long long>(content.size()) - 100, 0), BV_OK);
    ExpectRead(file, content, 100, buffer);
    // The jump skips about 95 MiB; the bytes read for it must stay under 16 MiB, so the gap itself
    // is not read.
    EXPECT_LT(BytesRead() - before, 16LL * kMiB);
}

TEST(FileBufferIO, CloseAndReopenWhileReadingAhead)
{
    ScratchDir dir;
    const std::vector<unsigned char> content = Pattern(20 * kMiB, 24);
    WriteWholeFile(dir.File("a"), content);
    const size_t before = CountThreads();
    std::vector<unsigned char> buffer(kMiB);
    FileBufferIO file;
    // Each round ends a file at a different point of its read-ahead to check that closing and
    // reopening never leaks or hangs a thread.
    for (unsigned round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(file.Open(Wide(dir.File("a")).c_str(), PFE_OPEN_READ), BV_OK);
        // From just after the first refill to several parts in.
        const uint64_t stop = 300000 + static_cast<uint64_t>(round) * 97 * 1024;
        while (file.GetPosition() < stop)
            ExpectRead(file, content, 4099, buffer);
        if (round % 3 == 0) {
            ASSERT_EQ(file.Close(), BV_OK);
        } else if (round % 3 == 1) {
            // Seeks to 2 MiB plus `round` bytes before the end while reading ahead; the file stays
            // open until the next Open.
            ASSERT_EQ(file.Seek(-static_cast<long long>(2 * kMiB + round), 2), BV_OK); // stays open
        } // else: the next Open closes it.
    }
    // Round 59 leaves the file open (59 % 3 == 2), so this read continues where that round
    // stopped.
    ExpectRead(file, content, 5000, buffer);
    ASSERT_EQ(file.Close(), BV_OK);
    EXPECT_EQ(CountThreads(), before);
    {
        // Starts the read-ahead and then leaves the scope without Close, so only the destructor
        // can end the threads.
        FileBufferIO dropped;
        ASSERT_EQ(dropped.Open(Wide(dir.File("a")).c_str(), PFE_OPEN_READ), BV_OK);
        while (dropped.GetPosition() < 3 * kMiB)
            ExpectRead(dropped, content, 65536, buffer);
    }
    EXPECT_EQ(CountThreads(), before) << "the destructor ends the thread";
}

// A file cut after it was opened: pread returns short from the cut on. The
// size stays the one seen at open; every byte before the cut is read, the
// read that needs a byte beyond it fails, and so do its retries. (Bytes read
// ahead before the cut would be served: each cut lies beyond the ring's reach.)
TEST(FileBufferIO, FileCutWhileOpenFailsAtTheFirstReadBeyondTheCut)
{
    struct Case {
        const char* name;
        // Case fields: `readBefore` is how far reading goes before the file is truncated to `cut`
        // bytes.
        uint64_t readBefore;  // bytes read before the cut
        uint64_t cut;
    } cases[] = {
        {"cut before reading, inside a part", 0, 13 * kMiB + 777},
        {"cut before reading, at a part's end", 0, 256 * 1024 + 3 * FileBufferIO::kReadAheadChunk},
        {"cut while reading ahead", 3 * kMiB, 25 * kMiB + 4096},
        {"cut beyond the reach of the read-ahead", 300000, 300000 + 9 * kMiB + 1},
    };
    const std::vector<unsigned char> content = Pattern(30 * kMiB, 25);
    std::vector<unsigned char> buffer(kMiB);
    for (const std::string& root : FileSystems()) {
        ScratchDir dir(root);
        for (const Case& c : cases) {
            SCOPED_TRACE(root + ": " + c.name);
            const std::string path = dir.File("cut");
            WriteWholeFile(path, content);
            FileBufferIO file;
            ASSERT_EQ(file.Open(Wide(path).c_str(), PFE_OPEN_READ), BV_OK);
            constexpr unsigned kRecord = 1500;
            while (file.GetPosition() + kRecord <= c.readBefore)
                ExpectRead(file, content, kRecord, buffer);
            // Truncates the file on disk while this object still has it open.
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.cut)), 0);
            // Reads whole records up to the cut; the next record would cross it.
            while (file.GetPosition() + kRecord <= c.cut)
                ExpectRead(file, content, kRecord, buffer);
            ASSERT_FALSE(HasFatalFailure());
            // The size stays the one seen at Open, so the failure shows only when a read needs a
            // byte past the cut.
            EXPECT_EQ(file.GetSize(), content.size()) << "the size of the open file";
            const uint64_t at = file.GetPosition();
            // A second read must fail the same way; neither read may move the position or report
            // bytes done.
            for (unsigned retry = 0; retry < 2; ++retry) {
                unsigned done = 77;
                EXPECT_EQ(file.Read(buffer.data(), kRecord, &done), DOM_E_NOPACKET);
                EXPECT_EQ(done, 0u);
                EXPECT_EQ(file.GetPosition(), at);
            }
            // The bytes before the cut are still there.
            ASSERT_EQ(file.Seek(static_cast<long long>(c.cut) - 1000, 0), BV_OK);
            ExpectRead(file, content, 1000, buffer);
            ASSERT_EQ(file.Close(), BV_OK);
        }
    }
}

// ---- CBVFileImpl ---------------------------------------------------------------

TEST(CBVFileImpl, CachedReadsServeEveryRecordUpToTheLastByte)
{
    struct Case {
        const char* name;
        // `cacheRequest` is the size asked of SetReadBuffer; the cache actually used is at least
        // kMinReadCache.
        unsigned cacheRequest;
        unsigned fileSize;
    } cases[] = {
        {"file smaller than the cache", 0, 3000},
        {"cache of the minimum size", 100, 50000},
        {"cache larger than the minimum", 10000, 123457},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("cached");
        const std::vector<unsigned char> content = Pattern(c.fileSize, 6);
        WriteWholeFile(path, content);
        CBVFileImpl file;
        ASSERT_EQ(file.Open(Wide(path).c_str(), PFE_OPEN_READ), BV_OK);
        // The second argument enables the cache; a request of 0 gives the minimum size.
        ASSERT_EQ(file.SetReadBuffer(c.cacheRequest, 1), BV_OK);
        EXPECT_EQ(file.GetBufferSize(), std::max(c.cacheRequest, CBVFileImpl::kMinReadCache));
        // Records of 16-byte headers and varying bodies, as formats read them.
        std::vector<unsigned char> back;
        std::vector<unsigned char> piece(9000);
        for (unsigned i = 0; back.size() < content.size(); ++i) {
            // Even i reads a 16-byte header and odd i a body of (i*389) % 8000 + 1 bytes, for
            // example 390 at i=1 and 1168 at i=3, capped by what is left.
            const unsigned length =
                static_cast<unsigned>(std::min<size_t>(i % 2 ? (i * 389) % 8000 + 1 : 16, content.size() - back.size()));
            unsigned done = 0;
            ASSERT_EQ(file.Read(piece.data(), length, &done), BV_OK) << "at " << back.size();
            ASSERT_EQ(done, length);
            back.insert(back.end(), piece.begin(), piece.begin() + length);
            ASSERT_EQ(file.GetPosition(), back.size());
        }
        EXPECT_TRUE(back == content);
        unsigned done = 7;
        // Reading past the end fails with BV_FAIL, sets done to 0 and leaves the position at the
        // size.
        EXPECT_EQ(file.Read(piece.data(), 1, &done), BV_FAIL) << "nothing beyond the end";
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(file.GetPosition(), content.size());
    }
}

TEST(CBVFileImpl, CachedSeeksAndSavedReadState)
{
    ScratchDir dir;
    const std::string path = dir.File("seeks");
    const std::vector<unsigned char> content = Pattern(40000, 7);
    WriteWholeFile(path, content);
    CBVFileImpl file;
    ASSERT_EQ(file.Open(Wide(path).c_str(), PFE_OPEN_READ), BV_OK);
    ASSERT_EQ(file.SetReadBuffer(0, 1), BV_OK);
    unsigned char bytes[16];
    unsigned done = 0;
    auto expectAt = [&](uint64_t position) {
        ASSERT_EQ(file.GetPosition(), position);
        ASSERT_EQ(file.Read(bytes, 16, &done), BV_OK);
        EXPECT_TRUE(std::equal(bytes, bytes + 16, content.begin() + position)) << position;
    };

    expectAt(0);
    // The buffer counter equals the bytes consumed from the cache; the cache starts at 0 here, so
    // it is also the position.
    EXPECT_EQ(file.GetBufferCounter(), 16u);
    ASSERT_EQ(file.Seek(100, 1), BV_OK); // inside the cache
    // A seek inside the cache only moves the counter: 16 + 100 = 116.
    EXPECT_EQ(file.GetBufferCounter(), 116u);
    expectAt(116);
    // From 132 (116 plus the 16 bytes read), back 132 gives 0.
    ASSERT_EQ(file.Seek(-132, 1), BV_OK);
    expectAt(0);
    // From 16, forward 20000 gives 20016, outside the cache.
    ASSERT_EQ(file.Seek(20000, 1), BV_OK); // beyond the cache
    expectAt(20016);
    // From 20032, back 30000 would go below 0; the next three seeks pass the end or overflow, and
    // all four fail.
    EXPECT_EQ(file.Seek(-30000, 1), DOM_E_NOPACKET);
    EXPECT_EQ(file.Seek(1, 2), DOM_E_NOPACKET);
    EXPECT_EQ(file.Seek(LLONG_MAX, 1), DOM_E_NOPACKET);
    EXPECT_EQ(file.Seek(LLONG_MIN, 1), DOM_E_NOPACKET);
    expectAt(20032); // failed seeks left the position
    // 16 bytes before the end of 40000 is 39984.
    ASSERT_EQ(file.Seek(-16, 2), BV_OK);
    expectAt(40000 - 16);

    ASSERT_EQ(file.Seek(500, 0), BV_OK);
    // Save and restore bracket a search elsewhere in the file; Restore returns to 500 and the
    // bytes read there are correct.
    file.SaveReadState();
    ASSERT_EQ(file.Seek(30000, 0), BV_OK); // a record search elsewhere
    expectAt(30000);
    ASSERT_EQ(file.RestoreReadState(), BV_OK);
    expectAt(500);

    // A request larger than the cache is served from the file.
    std::vector<unsigned char> large(20000);
    // Starts at 516 after the 16 bytes read at 500; a 20000-byte read is larger than the cache and
    // is served from the file.
    ASSERT_EQ(file.Read(large.data(), 20000, &done), BV_OK);
    EXPECT_TRUE(std::equal(large.begin(), large.end(), content.begin() + 516));

    // Flags 0 turn the cache off and report size 0; the position 20516 is kept.
    ASSERT_EQ(file.SetReadBuffer(0, 0), BV_OK);
    EXPECT_EQ(file.GetBufferSize(), 0u);
    expectAt(20516);
}

TEST(CBVFileImpl, WriteBufferKeepsBytesInOrderWithDirectWrites)
{
    ScratchDir dir;
    const std::string path = dir.File("wbuf");
    CBVFileImpl file;
    ASSERT_EQ(file.Open(Wide(path).c_str(), PFE_OPEN_WRITE), BV_OK);
    ASSERT_EQ(file.SetWriteBuffer(1000), BV_OK);
    std::vector<unsigned char> expected;
    struct Piece {
        unsigned length;
        int direct;
    } pieces[] = {{10, 0}, {500, 0}, {600, 0}, {20, 1}, {3000, 0}, {7, 0}, {999, 0}};
    unsigned seed = 0;
    for (const Piece& p : pieces) {
        const std::vector<unsigned char> bytes = Pattern(p.length, ++seed);
        ASSERT_EQ(file.Write(bytes.data(), p.length, p.direct), BV_OK);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        EXPECT_EQ(file.GetPosition(), expected.size());
        EXPECT_EQ(file.GetSize(), expected.size());
    }
    // Rewrite the first bytes through the buffer after a seek.
    const std::vector<unsigned char> header = Pattern(8, 77);
    // Rewriting the first 8 bytes through the buffer after a seek must not change the size.
    ASSERT_EQ(file.Seek(0, 0), BV_OK);
    ASSERT_EQ(file.Write(header.data(), 8, 0), BV_OK);
    std::copy(header.begin(), header.end(), expected.begin());
    EXPECT_EQ(file.GetSize(), expected.size());
    EXPECT_EQ(file.Close(), BV_OK);
    EXPECT_TRUE(ReadWholeFile(path) == expected);
}

TEST(CBVFileImpl, CommitWritesTheWriteBufferToo)
{
    ScratchDir dir;
    const std::string path = dir.File("wbuf-commit");
    CBVFileImpl file;
    ASSERT_EQ(file.Open(Wide(path).c_str(), PFE_OPEN_WRITE), BV_OK);
    ASSERT_EQ(file.SetWriteBuffer(1000), BV_OK);
    std::vector<unsigned char> expected;
    unsigned seed = 0;
    for (unsigned length : {10u, 500u, 600u, 3u}) {
        const std::vector<unsigned char> bytes = Pattern(length, ++seed);
        ASSERT_EQ(file.Write(bytes.data(), length, 0), BV_OK);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        // Commit must also write the bytes still in the write buffer, so the file matches after
        // each of these short writes.
        ASSERT_EQ(file.Commit(), BV_OK);
        EXPECT_TRUE(ReadWholeFile(path) == expected);
    }
    EXPECT_EQ(file.Close(), BV_OK);
    EXPECT_TRUE(ReadWholeFile(path) == expected);
}

TEST(CBVFileImpl, WriteErrorReachesClose)
{
    CBVFileImpl file;
    ASSERT_EQ(file.Open(u"/dev/full", PFE_OPEN_WRITE), BV_OK);
    ASSERT_EQ(file.SetWriteBuffer(4096), BV_OK);
    const std::vector<unsigned char> bytes = Pattern(100, 1);
    // The 100 bytes fit the 4096-byte buffer, so /dev/full can refuse them only when Close
    // flushes, and Close must report it.
    ASSERT_EQ(file.Write(bytes.data(), 100, 0), BV_OK);
    EXPECT_EQ(file.Close(), DOM_E_NOPACKET);
}
