/*
 * Checks TSeenMessages, which remembers handled messages so a repeat can be recognised. Its clock
 * is a function passed in; here it returns the fixture's now field, so tests move time by changing
 * that field. A message is known by sender and Id. When Id is empty it is known by sender, record
 * and stamp together, and one with neither an Id nor a stamp is not remembered. Entries are
 * forgotten KeepSeconds after they were first remembered, and only the newest MaxRemembered are
 * kept.
 */
#include "SeenMessages.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

// Stamp stays an invalid QDateTime unless a stamp is given, which makes the call look like a live
// message rather than a delayed one.
TMessageCall Call(const char* from, const char* id,
                  const char* record = "a:b:1:3:n:", const char* stamp = nullptr) {
    TMessageCall call;
    call.From = QString::fromUtf8(from);
    call.Id = QString::fromUtf8(id);
    call.Record = QString::fromUtf8(record);
    if (stamp)
        call.Stamp = QDateTime::fromString(QString::fromLatin1(stamp), Qt::ISODate);
    return call;
}

class SeenMessagesTest : public ::testing::Test {
protected:
    QDateTime now{QDate(2026, 12, 13), QTime(8, 0), QTimeZone::utc()};
    TSeenMessages seen{[this] {
        return now;
    }};
};

TEST_F(SeenMessagesTest, KnowsAMessageBySenderAndId) {
    const TMessageCall call = Call("ustredna@velora.example/hovory", "c-15");
    EXPECT_FALSE(seen.WasSeen(call));
    seen.Remember(call);
    EXPECT_TRUE(seen.WasSeen(call));
    EXPECT_TRUE(seen.WasSeen(Call("ustredna@velora.example/hovory", "c-15", "other record")));
    // The address part before the slash matches without regard to case, but the part after it does
    // not. A bare address differs from the same address with a resource.
    EXPECT_TRUE(seen.WasSeen(Call("Ustredna@VELORA.example/hovory", "c-15")));
    EXPECT_FALSE(seen.WasSeen(Call("ustredna@velora.example/Hovory", "c-15")));
    EXPECT_FALSE(seen.WasSeen(Call("ustredna@velora.example/hovory", "c-16")));
    EXPECT_FALSE(seen.WasSeen(Call("jiny@velora.example/hovory", "c-15")));
    EXPECT_FALSE(seen.WasSeen(Call("ustredna@velora.example", "c-15")));
}

TEST_F(SeenMessagesTest, KnowsADelayedMessageWithoutIdByRecordAndStamp) {
    const TMessageCall call = Call("u@x", "", "a:b:1:3:n:", "2026-12-13T06:10:00Z");
    seen.Remember(call);
    EXPECT_TRUE(seen.WasSeen(call));
    EXPECT_FALSE(seen.WasSeen(Call("u@x", "", "a:b:1:3:m:", "2026-12-13T06:10:00Z")));
    EXPECT_FALSE(seen.WasSeen(Call("u@x", "", "a:b:1:3:n:", "2026-12-13T06:10:01Z")));
    EXPECT_FALSE(seen.WasSeen(Call("v@x", "", "a:b:1:3:n:", "2026-12-13T06:10:00Z")));
    // The parts are kept apart: moving text between them makes another message.
    seen.Remember(Call("u@x", "", "1", "2026-12-13T06:10:00Z"));
    EXPECT_FALSE(seen.WasSeen(Call("u@x1", "", "", "2026-12-13T06:10:00Z")));
}

TEST_F(SeenMessagesTest, NeverTakesALiveMessageWithoutIdForOneSeen) {
    const TMessageCall call = Call("u@x", "");
    seen.Remember(call);
    EXPECT_FALSE(seen.WasSeen(call));
    EXPECT_EQ(seen.Count(), 0);
}

TEST_F(SeenMessagesTest, ForgetsAfterTwentyFourHours) {
    const TMessageCall first = Call("u@x", "1");
    seen.Remember(first);
    now = now.addSecs(TSeenMessages::KeepSeconds / 2);
    const TMessageCall second = Call("u@x", "2");
    seen.Remember(second);
    // Remembering the same message again keeps its first time.
    seen.Remember(first);

    // first was remembered KeepSeconds - 1 seconds ago and is still known. One second later,
    // exactly KeepSeconds, it is gone, so the second Remember did not renew it.
    now = now.addSecs(TSeenMessages::KeepSeconds / 2 - 1);
    EXPECT_TRUE(seen.WasSeen(first));
    now = now.addSecs(1);
    EXPECT_FALSE(seen.WasSeen(first));
    EXPECT_TRUE(seen.WasSeen(second));

    seen.Remember(Call("u@x", "3"));
    // The count is 2, not 3, because the expired first entry no longer counts.
    EXPECT_EQ(seen.Count(), 2);
    now = now.addSecs(TSeenMessages::KeepSeconds);
    seen.Remember(Call("u@x", "4"));
    EXPECT_EQ(seen.Count(), 1);
    EXPECT_FALSE(seen.WasSeen(second));
}

TEST_F(SeenMessagesTest, KeepsAtMostTheNewestOnes) {
    // This remembers MaxRemembered + 1 distinct Ids, 0 to MaxRemembered, so only the oldest, Id 0,
    // must be dropped.
    for (int i = 0; i <= TSeenMessages::MaxRemembered; ++i) {
        TMessageCall call = Call("u@x", "");
        call.Id = QString::number(i);
        seen.Remember(call);
    }
    EXPECT_EQ(seen.Count(), TSeenMessages::MaxRemembered);
    EXPECT_FALSE(seen.WasSeen(Call("u@x", "0")));
    EXPECT_TRUE(seen.WasSeen(Call("u@x", "1")));
    TMessageCall last = Call("u@x", "");
    last.Id = QString::number(TSeenMessages::MaxRemembered);
    EXPECT_TRUE(seen.WasSeen(last));
}

} // namespace
