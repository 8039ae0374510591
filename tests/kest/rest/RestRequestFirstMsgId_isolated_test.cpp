// The message-id counter is process-wide: its first ids are seen only in a program whose one
// test is this.
#include "kest/rest/RestRequest.h"

#include <gtest/gtest.h>

using kest::rest::RestRequest;

TEST(RestRequestMsgId, FirstIdsOfProcess)
{
    RestRequest a;
    a.generateMsgId();
    EXPECT_EQ(0, a.getMsgId());
    EXPECT_EQ(R"({"msgID":0})", a.toString());
    RestRequest b;
    b.generateMsgId();
    EXPECT_EQ(1, b.getMsgId());
    a.generateMsgId();
    EXPECT_EQ(2, a.getMsgId());
}
