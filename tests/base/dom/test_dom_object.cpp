/*
 * Checks the reference counting of CBVObjectImplT and CBVObjectNoRefImplT through CWatched, whose
 * destructor sets a flag owned by the test, so each test sees exactly when the object is deleted.
 * It also covers the defaults a class gives when it overrides nothing, and exact counting while
 * many threads add and release at once.
 */
#include "bvdom.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The flag is held by reference, so it must outlive the object; each test keeps it on its own
// stack.
template <template <class, class> class Impl>
class CWatched : public Impl<CBVObject, CBVMultiThreadModel> {
public:
    explicit CWatched(bool& destroyed) : m_destroyed(destroyed) {}
    ~CWatched() override { m_destroyed = true; }

private:
    bool& m_destroyed;
};

using CCounted = CWatched<CBVObjectImplT>;
using CUncounted = CWatched<CBVObjectNoRefImplT>;

TEST(DomObject, CountsReferencesAndGoesAtZero)
{
    bool destroyed = false;
    auto* object = new CCounted(destroyed);
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(object->GetRefCount(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_TRUE(destroyed);
}

// The uncounted variant reports 0 from AddRef and 1 from GetRefCount, and deletes itself on the
// first Release.
TEST(DomObject, UncountedObjectGoesAtFirstRelease)
{
    bool destroyed = false;
    auto* object = new CUncounted(destroyed);
    EXPECT_EQ(object->AddRef(), 0);
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_TRUE(destroyed);
}

TEST(DomObject, DefaultsAnswerForAnUnregisteredClass)
{
    bool destroyed = false;
    auto* object = new CCounted(destroyed);
    int sentinel = 0;
    void* out = &sentinel;
    EXPECT_EQ(object->QueryInterface(GUID{}, &out), DOM_E_NOINTERFACE);
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(std::u16string(object->GetClassName()), u"NotDynamicClass");
    EXPECT_EQ(std::u16string(object->GetThreadModel()), u"CBVMultiThreadModel");
    int handled = 1;
    EXPECT_EQ(object->ExecCommand(handled, u"Anything", nullptr, nullptr), DOM_E_NOTIMPL);
    EXPECT_EQ(handled, 0);
    object->Release();
}

// Each thread adds before it releases, so the count never drops below 1 and the object must
// survive all 8 × 20000 pairs.
TEST(DomObject, CountStaysExactUnderConcurrentUse)
{
    bool destroyed = false;
    auto* object = new CCounted(destroyed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([object] {
            for (int i = 0; i < 20000; ++i) {
                object->AddRef();
                object->Release();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_TRUE(destroyed);
}

} // namespace
