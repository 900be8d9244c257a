// Test format module (kind 258): a class answering two interfaces, a second
// class answering one, and a class with neither creator nor map.
#include "testmodule.h"

namespace {

// ITestFormat derives from ITestModule, so both entries can use offset 0, the same object pointer.
const BVDOM_IFMAP_ENTRY formatEntries[] = {
    {&IID_TESTMODULE, 0, u"ITestModule"},
    {&IID_TESTFORMAT, 0, u"ITestFormat"},
    {nullptr, 0, nullptr},
};
const _DOM_IFMAP formatMap = {nullptr, 0, formatEntries};

const BVDOM_IFMAP_ENTRY extraEntries[] = {
    {&IID_TESTMODULE, 0, u"ITestModule"},
    {nullptr, 0, nullptr},
};
const _DOM_IFMAP extraMap = {nullptr, 0, extraEntries};

// Answers both test interfaces through formatMap and reports the packet-file kind and the "tst"
// extension.
class CTestFormatModule : public CBVObjectImplT<ITestFormat> {
public:
    BVRESULT QueryInterface(const GUID& iid, void** out) override
    {
        return _DomInternalQueryInterface(&formatMap, iid, this, out);
    }
    const char16_t* GetClassName() override { return u"CTestFormatModule"; }
    int GetKind() override { return BVDOM_KIND_PACKETFILE; }
    const char16_t* GetExtension() override { return u"tst"; }
};

// Answers only ITestModule, so a lookup of IID_TESTFORMAT on it must fail.
class CTestExtraModule : public CBVObjectImplT<ITestModule> {
public:
    BVRESULT QueryInterface(const GUID& iid, void** out) override
    {
        return _DomInternalQueryInterface(&extraMap, iid, this, out);
    }
    const char16_t* GetClassName() override { return u"CTestExtraModule"; }
    int GetKind() override { return BVDOM_KIND_PACKETFILE; }
};

} // namespace

// Checks version and kind before registering anything, so a refused load leaves no class records,
// unlike the capture module. CTestNoCreator is registered with no creator and no map.
BVDOM_MODULE_EXPORT
{
    if (version != BVDOM_MODULE_VERSION || kind != BVDOM_KIND_PACKETFILE)
        return 1;
    registrar->RegisterClass(u"CTestFormatModule", CreateTestObject<CTestFormatModule>, &formatMap, nullptr, nullptr);
    registrar->RegisterClass(u"CTestExtraModule", CreateTestObject<CTestExtraModule>, &extraMap, nullptr, nullptr);
    registrar->RegisterClass(u"CTestNoCreator", nullptr, nullptr, nullptr, nullptr);
    return 0;
}
