// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_sessions.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr qint64 Start = 1'800'000'000'000;
constexpr qint64 Second = 1000;

// A session is found by its token until its end, and its anti-CSRF token is another secret.
TEST(OfficeSessionsTest, ASessionLastsItsLengthAndNoLonger) {
    OfficeSessions sessions(12h);
    const QByteArray token = sessions.Open("novak", Start);
    EXPECT_GE(token.size(), 43);  // 32 bytes
    EXPECT_NE(sessions.Open("novak", Start), token);
    const OfficeSessions::Session* session = sessions.Find(token, Start + 3600 * Second);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->user, "novak");
    EXPECT_GE(session->csrf.size(), 43);
    EXPECT_NE(session->csrf, token);
    EXPECT_EQ(sessions.Find(token, Start + 12 * 3600 * Second), nullptr);
    EXPECT_EQ(sessions.Find("made-up", Start), nullptr);

    const QByteArray other = sessions.Open("dvorak", Start);
    sessions.Close(other);
    EXPECT_EQ(sessions.Find(other, Start), nullptr);
    const QByteArray again = sessions.Open("novak", Start);
    sessions.CloseAllOf("novak");
    EXPECT_EQ(sessions.Find(again, Start), nullptr);
}

// Four failures cost nothing; from the fifth each try waits a pause that doubles, for the
// address and for the name alike; a success clears the count.
TEST(OfficeSessionsTest, FailedLoginsAreSlowedByAddressAndByName) {
    OfficeSessions sessions(12h);
    qint64 now = Start;
    for (int failure = 1; failure <= 4; ++failure) {
        EXPECT_FALSE(sessions.Wait("10.0.0.5", "novak", now)) << failure;
        EXPECT_FALSE(sessions.Failed("10.0.0.5", "novak", now)) << failure;
        now += Second;
    }
    EXPECT_TRUE(sessions.Failed("10.0.0.5", "novak", now));  // the fifth: said once
    EXPECT_EQ(sessions.Wait("10.0.0.5", "novak", now), 30s);
    // From another address, the name still waits; another name from the address too.
    EXPECT_EQ(sessions.Wait("10.0.0.6", "novak", now + 10 * Second), 20s);
    EXPECT_EQ(sessions.Wait("10.0.0.5", "dvorak", now + 10 * Second), 20s);
    EXPECT_FALSE(sessions.Wait("10.0.0.6", "dvorak", now));
    now += 30 * Second;
    EXPECT_FALSE(sessions.Wait("10.0.0.5", "novak", now));
    EXPECT_FALSE(sessions.Failed("10.0.0.5", "novak", now));
    EXPECT_EQ(sessions.Wait("10.0.0.5", "novak", now), 60s);
    sessions.Succeeded("10.0.0.5", "novak");
    EXPECT_FALSE(sessions.Wait("10.0.0.5", "novak", now));
}

}  // namespace
