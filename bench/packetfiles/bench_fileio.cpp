// Write throughput of the buffered file as packet saving uses it: one
// record header and one frame per packet, then Close.
//   bench_pfm_fileio [path] [MiB] [frame bytes]
#include "pfefileio.h"

#include "bvtext.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : "/tmp/bench_pfm_fileio.raw";
    const unsigned long long megabytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 512;
    const unsigned frameLength = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 1514;
    // Every packet is a 40-byte zeroed record header followed by a frame filled with 0x5A; only
    // their lengths affect the measurement.
    const unsigned char header[40] = {};
    const std::vector<unsigned char> frame(frameLength, 0x5A);
    // Converts MiB to bytes by shifting left 20 bits: the default 512 gives 536870912 bytes.
    const unsigned long long total = megabytes << 20;

    FileBufferIO file;
    // The clock starts before Open, so opening the file counts in the measured time.
    const auto start = std::chrono::steady_clock::now();
    if (file.Open(bvtext::FromUtf8(path).c_str(), PFE_OPEN_WRITE) != BV_OK) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    unsigned long long packets = 0;
    // The loop stops at the first size at or above `total`, so the file can exceed it by up to one
    // header plus frame, 1554 bytes by default.
    while (file.GetSize() < total) {
        if (file.Write(header, sizeof(header)) != BV_OK || file.Write(frame.data(), frameLength) != BV_OK) {
            std::fprintf(stderr, "write failed after %llu packets\n", packets);
            return 1;
        }
        ++packets;
    }
    const unsigned long long size = file.GetSize();
    const unsigned sector = file.GetSectorSize();
    // Size and sector are read before Close, and Close is timed, so flushing what is still
    // buffered counts in the rate.
    const BVRESULT closed = file.Close();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu packets, %llu bytes in %.3f s: %.1f MiB/s, %.0f packets/s (sector %u, close %s)\n", packets,
                size, seconds, size / seconds / 1048576.0, packets / seconds, sector, closed == BV_OK ? "ok" : "FAILED");
    // The file is removed even when Close failed; only the exit status reports that failure.
    std::remove(path.c_str());
    return closed == BV_OK ? 0 : 1;
}
