// Test capture module (kind 768). It registers its class before it looks at
// the kind, so that a refused load leaves class records behind for the
// manager to clear.
#include "testmodule.h"

namespace {

const BVDOM_IFMAP_ENTRY captureEntries[] = {
    {&IID_TESTMODULE, 0, u"ITestModule"},
    {&IID_TESTCAPTURE, 0, u"ITestCapture"},
    {nullptr, 0, nullptr},
};
const _DOM_IFMAP captureMap = {nullptr, 0, captureEntries};

class CTestCaptureModule : public CBVObjectImplT<ITestModule> {
public:
    BVRESULT QueryInterface(const GUID& iid, void** out) override
    {
        return _DomInternalQueryInterface(&captureMap, iid, this, out);
    }
    const char16_t* GetClassName() override { return u"CTestCaptureModule"; }
    int GetKind() override { return BVDOM_KIND_CAPTURE; }
};

} // namespace

BVDOM_MODULE_EXPORT
{
    registrar->RegisterClass(u"CTestCaptureModule", CreateTestObject<CTestCaptureModule>, &captureMap, nullptr,
                             nullptr);
    if (version != BVDOM_MODULE_VERSION || kind != BVDOM_KIND_CAPTURE)
        return 1;
    return 0;
}
