// The exports of the shared library resolve and work on the one engine.
#include "bvpre.h"

#include <gtest/gtest.h>

namespace {

// Runs first: nothing has been set yet in this process.
TEST(Exports, SettingsTextsAreEmptyBeforeAnySet)
{
    // This relies on gtest running the tests of this file in the order they are written.
    ASSERT_NE(BVPRE_GetUserDefinedProtocol(), nullptr);
    EXPECT_EQ(BVPRE_GetUserDefinedProtocol()[0], u'\0');
    ASSERT_NE(BVPRE_GetCustomLookupTables(), nullptr);
    EXPECT_EQ(BVPRE_GetCustomLookupTables()[0], u'\0');
}

TEST(Exports, RecogniseAndLookUpThroughTheSharedLibrary)
{
    BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    ASSERT_NE(context, nullptr);
    const unsigned char frame[1] = {0};
    // Even a frame of zero length is expected to give result 1 and exactly one item.
    EXPECT_EQ(BVPRE_RecognisePacket(frame, 0, BV_PACKET_MEDIUM_ETHERNET, context), 1);
    EXPECT_EQ(context->itemCount, 1);
    EXPECT_EQ(BVPRE_FreeRecognisingContext(context), 1);

    EXPECT_EQ(BVPRE_GetProtocolListCount(), 906);
    ASSERT_NE(BVPRE_GetProtocolInfoById(u"UDP"), nullptr);
    // The lookup by the id "UDP" and the lookup by number 700 must return the same pointer.
    EXPECT_EQ(BVPRE_GetProtocolInfoById(u"UDP"), BVPRE_GetProtocolInfo(700));
    EXPECT_EQ(BVPRE_GetLookupTableCount(), 7);
    unsigned key = 0;
    // Lookup table 5 is expected to map protocol 803 to key 53 as its first entry.
    EXPECT_EQ(BVPRE_GetFirstLookupTableEntry(803, BVPRE_GetLookupTableAt(5), &key), 1);
    EXPECT_EQ(key, 53u);
    // The protocol count is checked again after the reset and must still be 906.
    BVPRE_ResetProtoInfoAndLookupTable();
    EXPECT_EQ(BVPRE_GetProtocolListCount(), 906);
}

TEST(Exports, SettingsTreeAndUserProtocolsThroughTheSharedLibrary)
{
    CPREProtocolNode* root = BVPRE_GetProtocolRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetChildCount(), 3);
    ASSERT_NE(root->GetFirstChild(), nullptr);
    EXPECT_EQ(root->GetFirstChild()->GetProtocolNumber(), 21);

    // The user-defined protocol raises the list count by one, from 906 to 907.
    EXPECT_EQ(BVPRE_SetUserDefinedProtocol(
                  u"<userDefinedProtocols><userDefinedProtocol name=\"x\" number=\"50000\"/></userDefinedProtocols>"),
              1);
    EXPECT_EQ(BVPRE_GetProtocolListCount(), 907);
    EXPECT_EQ(BVPRE_SetCustomLookupTables(
                  u"<lookupTables><lookupTable name=\"UdpPortTable\"><item entries=\"9000\">50000</item>"
                  u"</lookupTable></lookupTables>"),
              1);
    BVPRE_LOOKUPTABLE_PROTOCOL_INFO* records = nullptr;
    unsigned short count = 0;
    ASSERT_EQ(BVPRE_GetLookupTableProtocols(u"UdpPortTable", &records, &count), 1);
    // The custom item 50000 is expected last among 171 records of UdpPortTable.
    EXPECT_EQ(count, 171);
    EXPECT_EQ(records[count - 1].number, 50000);
    EXPECT_EQ(BVPRE_SetLookupTableProtocols(records, count), 1);
    // After a set with no records, the list count is expected back at 906.
    EXPECT_EQ(BVPRE_SetLookupTableProtocols(nullptr, 0), 1);
    EXPECT_EQ(BVPRE_GetProtocolListCount(), 906);
}

}  // namespace
