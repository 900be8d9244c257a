// Registration of the capture driver name. There is no kernel service to
// create here: what registration can check is whether this process may
// capture, and that is its answer.
#include "bvpce.h"

#include "bvnpdsys.h"
#include "bvregistry.h"

BV_EXTERN_C {

BVPCE_API int BVPCE_RegisterCustomNdisProtocolPktDriver(const char16_t* cpu, const char16_t* ndisVersion,
                                                        const char16_t* serviceName)
{
    try {
        if (cpu == nullptr || ndisVersion == nullptr)
            return 1;
        bool recorded = true;
        if (serviceName != nullptr) {
            // The reader takes at most 15 characters; a longer name is never found.
            if (bvtext::Length(serviceName) > bvnpd::kMaxServiceName)
                return 1;
            // Written only where it is not there yet: the hive is root's,
            // and the program runs as the operator.
            const std::u16string key = bvnpd::DriversKey(bvnpd::ProgramName(), cpu);
            std::u16string held;
            recorded = (bvreg::GetString(bvreg::Hive::Machine, key, ndisVersion, held) && held == serviceName) ||
                       bvreg::SetString(bvreg::Hive::Machine, key, ndisVersion, serviceName);
        }
        if (!bvnpd::CanCapture())
            return 1;
        return recorded ? 0 : 2;
    } catch (...) {
        return 1;
    }
}

BVPCE_API int BVPCE_UnregisterCustomNdisProtocolPktDriver(const char16_t* cpu, const char16_t* ndisVersion)
{
    try {
        if (cpu == nullptr || ndisVersion == nullptr)
            return 1;
        const std::u16string program = bvnpd::ProgramName();
        bool deleted = bvreg::DeleteValue(bvreg::Hive::Machine, bvnpd::DriversKey(program, cpu), ndisVersion);
        bvreg::DeleteKey(bvreg::Hive::Machine, bvnpd::ProgramKey(program));
        return deleted ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

BVPCE_API int BVPCE_RegisterStdNdisProtocolPktDrivers()
{
    int result = 1;
    const struct {
        const char16_t* cpu;
        const char16_t* service;
    } drivers[] = {{u"x86", u"BVN5PD82"}, {u"amd64", u"BVN5PD82x64"}};
    for (const auto& driver : drivers) {
        for (const char16_t* version : {u"NDIS50", u"NDIS51", u"NDIS60"})
            result = BVPCE_RegisterCustomNdisProtocolPktDriver(driver.cpu, version, driver.service);
    }
    return result;
}

} // extern "C"
