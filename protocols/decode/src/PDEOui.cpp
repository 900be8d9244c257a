// The IEEE OUI vendor table: the registry listing turned into a blob at
// build time (oui/make_oui_table.py) and embedded as it is.
#include "bvpde.h"

#include <cstring>

#ifndef PDE_OUI_BLOB
#error "PDE_OUI_BLOB names the generated table"
#endif

extern "C" {
__attribute__((visibility("hidden"))) extern const unsigned char pde_oui_blob[];
}

// Places the generated file's bytes, 8-byte aligned, in read-only data under the symbol declared
// above, so the table needs no loading or parsing at run time.
__asm__(".pushsection .rodata\n"
        ".balign 8\n"
        ".hidden pde_oui_blob\n"
        ".globl pde_oui_blob\n"
        "pde_oui_blob:\n"
        ".incbin \"" PDE_OUI_BLOB "\"\n"
        ".popsection\n");

namespace {

// Reads four bytes in host byte order through memcpy, so unaligned offsets are fine.
uint32_t Read32(const unsigned char* p)
{
    uint32_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

// Bisection over the records, as the registry's order leaves them.
const char16_t* Find(const unsigned char* octets, const char16_t* notFound)
{
    // A null pointer, or a blob without the "OUI1" tag, yields notFound.
    if (!octets || std::memcmp(pde_oui_blob, "OUI1", 4) != 0)
        return notFound;
    const uint32_t count = Read32(pde_oui_blob + 4);
    const unsigned char* records = pde_oui_blob + 8;
    // The layout is the tag, a 32-bit count, then count eight-byte records (OUI, then name
    // offset), then the UTF-16 names those offsets index from here.
    const unsigned char* names = records + static_cast<size_t>(count) * 8;
    // The key is the first three octets, e.g. 00:1A:2B gives 0x001A2B, so a full MAC matches by
    // its prefix.
    const uint32_t key = static_cast<uint32_t>(octets[0]) << 16 | static_cast<uint32_t>(octets[1]) << 8 | octets[2];
    long low = 0, high = static_cast<long>(count) - 1;
    while (low <= high) {
        const long middle = low + (high - low) / 2;
        const uint32_t oui = Read32(records + middle * 8);
        if (oui < key)
            low = middle + 1;
        else if (oui > key)
            high = middle - 1;
        else
            return reinterpret_cast<const char16_t*>(names + Read32(records + middle * 8 + 4));
    }
    return notFound;
}

} // namespace

const char16_t* VendorOUI::find_vendor_by_mac(unsigned char* const mac, const char16_t* notFound)
{
    return Find(mac, notFound);
}

const char16_t* VendorOUI::find_vendor_by_oui(unsigned char* const oui, const char16_t* notFound)
{
    return Find(oui, notFound);
}
