// Adapter enumeration over libpcap's device list, and the name of the
// capture driver registered for this program.
#include "npdl_internal.h"

#include "bvregistry.h"

#include <pcap/pcap.h>

#include <mutex>

// A snapshot of the adapter names taken when the enumeration opened; each position the MacEnum
// calls hand out is an index into names.
struct BVNPD_ENUMERATION {
    std::vector<std::string> names;
};

namespace {

// Usable for capture: a medium the capture module reads, and it opens.
bool IsUsable(const std::string& name)
{
    // Only Ethernet and Token Ring pass; MediumOf maps loopback to Ethernet, and an interface
    // whose hardware type cannot be read gives -1 and fails.
    int medium = npdl::MediumOf(name);
    if (medium != static_cast<int>(NDIS_MEDIUM_802_3) && medium != static_cast<int>(NDIS_MEDIUM_802_5))
        return false;
    // Opened and closed at once only to prove this process can open it.
    BVNPD_HANDLE handle = MPR_OpenAdapterA(name.c_str());
    if (handle == BVNPD_INVALID_HANDLE)
        return false;
    MPR_CloseAdapter(handle);
    return true;
}

bool IsPosition(const BVNPD_ENUMERATION* enumeration, int position)
{
    return enumeration != nullptr && position >= 0 && static_cast<size_t>(position) < enumeration->names.size();
}

// The registered driver name: the newest NDIS version first, as the system
// is the newest kind there is.
std::string SelectServiceName()
{
    const std::u16string key = bvnpd::DriversKey(bvnpd::ProgramName(), bvnpd::ProcessorName());
    // Tried newest first: the first value present, non-empty and within kMaxServiceName wins, so
    // an oversized NDIS60 value falls through to NDIS51.
    for (const char16_t* version : {u"NDIS60", u"NDIS51", u"NDIS50"}) {
        std::u16string name;
        if (bvreg::GetString(bvreg::Hive::Machine, key, version, name) && !name.empty() &&
            name.size() <= bvnpd::kMaxServiceName)
            return bvtext::ToAnsi(name);
    }
    return {};
}

const char* ServiceName()
{
    static std::once_flag once;
    static std::string name;
    // Read once per process; the result, empty or not, is kept, so both exported getters always
    // give the same answer.
    std::call_once(once, [] { name = SelectServiceName(); });
    if (name.empty()) {
        npdl::Fail(BVNPD_ERROR_NOT_FOUND);
        return nullptr;
    }
    return name.c_str();
}

} // namespace

BV_EXTERN_C {

BVNPDL_API const char* MPR_GetServiceNameA() { return ServiceName(); }
BVNPDL_API const char* W32N_GetServiceNameA() { return ServiceName(); }

BVNPDL_API BVNPD_ENUMERATION* MacEnum_OpenEnumerationEx(uint32_t flags)
{
    pcap_if_t* devices = nullptr;
    char error[PCAP_ERRBUF_SIZE] = {};
    if (pcap_findalldevs(&devices, error) != 0) {
        npdl::Fail(BVNPD_ERROR_GEN_FAILURE);
        return nullptr;
    }
    auto* enumeration = new (std::nothrow) BVNPD_ENUMERATION;
    if (enumeration != nullptr) {
        for (pcap_if_t* d = devices; d != nullptr; d = d->next) {
            // MACENUM_ALL_ADAPTERS keeps every listed device; otherwise each is probed by opening
            // it through IsUsable.
            if ((flags & MACENUM_ALL_ADAPTERS) || IsUsable(d->name))
                enumeration->names.emplace_back(d->name);
        }
    }
    pcap_freealldevs(devices);
    return enumeration;
}

BVNPDL_API int MacEnum_GetFirstAdapterInfoHandle(BVNPD_ENUMERATION* enumeration)
{
    return IsPosition(enumeration, 0) ? 0 : -1;
}

BVNPDL_API int MacEnum_GetNextAdapterInfoHandle(BVNPD_ENUMERATION* enumeration, int position)
{
    // Positions run 0 to size-1 and -1 ends the walk: with two names, next of 1 is -1.
    return IsPosition(enumeration, position + 1) ? position + 1 : -1;
}

BVNPDL_API uint32_t MacEnum_QueryAdapterNdisName_W(BVNPD_ENUMERATION* enumeration, int position, char16_t* name,
                                                   uint32_t* size)
{
    if (!IsPosition(enumeration, position) || size == nullptr)
        return npdl::Fail(BVNPD_ERROR_INVALID_PARAMETER);
    // Size counts char16_t units with the terminator: "eth0" gives 5, and 10 bytes are copied.
    std::u16string text = bvtext::FromUtf8(enumeration->names[static_cast<size_t>(position)]);
    uint32_t needed = static_cast<uint32_t>(text.size() + 1);
    // A null buffer or short size reports the needed count in *size, so a caller can ask first
    // with name null and then fill.
    if (name == nullptr || *size < needed) {
        *size = needed;
        return npdl::Fail(BVNPD_ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(name, text.c_str(), needed * sizeof(char16_t));
    *size = needed;
    return 0;
}

BVNPDL_API void MacEnum_CloseAdapterInfoHandle(BVNPD_ENUMERATION*, int) {}

BVNPDL_API int MacEnum_CloseEnumeration(BVNPD_ENUMERATION* enumeration)
{
    if (enumeration == nullptr)
        return -1;
    delete enumeration;
    return 0;
}

} // extern "C"
