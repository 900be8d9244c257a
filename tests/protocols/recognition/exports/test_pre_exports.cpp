// The exports of the shared library resolve and work on the one engine.
#include "bvpre.h"

#include <gtest/gtest.h>

namespace {

TEST(Exports, RecogniseAndLookUpThroughTheSharedLibrary)
{
    BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    ASSERT_NE(context, nullptr);
    const unsigned char frame[1] = {0};
    EXPECT_EQ(BVPRE_RecognisePacket(frame, 0, BV_PACKET_MEDIUM_ETHERNET, context), 1);
    EXPECT_EQ(context->itemCount, 1);
    EXPECT_EQ(BVPRE_FreeRecognisingContext(context), 1);

    EXPECT_EQ(BVPRE_GetProtocolListCount(), 906);
    ASSERT_NE(BVPRE_GetProtocolInfoById(u"UDP"), nullptr);
    EXPECT_EQ(BVPRE_GetProtocolInfoById(u"UDP"), BVPRE_GetProtocolInfo(700));
    EXPECT_EQ(BVPRE_GetLookupTableCount(), 7);
    unsigned key = 0;
    EXPECT_EQ(BVPRE_GetFirstLookupTableEntry(803, BVPRE_GetLookupTableAt(5), &key), 1);
    EXPECT_EQ(key, 53u);
    BVPRE_ResetProtoInfoAndLookupTable();
    EXPECT_EQ(BVPRE_GetProtocolListCount(), 906);
}

}  // namespace
