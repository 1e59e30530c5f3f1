// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_notices.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <vector>

namespace {

class OfficeNoticesTest : public testing::Test {
  protected:
    OfficeNoticesTest()
        : notices(
              Settings(), [this](const OfficeNotices::Message& m) { sent.push_back(m); },
              [](const QString& pour) {
                  return pour == u"zed" ? QStringLiteral("Jihlava") : QString();
              },
              [this] { return now; }) {}

    static NotifySettings Settings() {
        NotifySettings settings;
        settings.pageUrl = QStringLiteral("https://kancelar.example/");
        settings.repeatMinutes = 10;
        settings.batchSeconds = 60;
        settings.onCall = {
            {.name = "Novák", .email = "novak@firma.example", .pours = {"strop"}},
            {.name = "Jihlava", .webhook = "https://hook.example/", .sites = {"Jihlava"}}};
        return settings;
    }
    void Event(const char* pour, const char* alarm, const char* event) {
        notices.Take(
            {pour, PourTopic::Event,
             QJsonObject{{"id", alarm}, {"event", event}, {"time", "2026-12-17T03:00:00+01:00"}},
             now});
    }
    void Pass(qint64 msecs) {
        for (qint64 step = 0; step < msecs; step += 1000) {
            now += 1000;
            notices.Tick();
        }
    }
    std::vector<QString> Subjects() const {
        std::vector<QString> subjects;
        for (const auto& message : sent) subjects.push_back(message.subject);
        return subjects;
    }

    qint64 now = 1'800'000'000'000;
    std::vector<OfficeNotices::Message> sent;
    OfficeNotices notices;
};

// What comes together goes in one message, to those on call for the pour alone; what comes
// within the minute after waits for it and goes together.
TEST_F(OfficeNoticesTest, WhatComesTogetherIsOneMessageAndAPersonHearsAtMostOnceAMinute) {
    Event("strop", "concrete-cold", "raised");
    Event("strop", "heater-idle", "raised");
    Event("strop", "heater-idle", "raised");  // heard twice
    Pass(OfficeNotices::GatherMsecs);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to.name, "Novák");
    EXPECT_EQ(sent[0].subject, "Betonáže: 2 upozornění");
    EXPECT_EQ(sent[0].json.value("notices").toArray().size(), 2);
    EXPECT_TRUE(sent[0].text.contains("https://kancelar.example/#strop"));
    Event("strop", "concrete-cold", "cleared");
    Event("strop", "heater-idle", "cleared");
    Pass(30'000);
    EXPECT_EQ(sent.size(), 1u);
    Pass(31'000);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].json.value("notices").toArray().size(), 2);
    EXPECT_TRUE(sent[1].text.contains("odvoláno: Beton je příliš studený"));
    // Cleared once: a second clearing says nothing.
    Event("strop", "concrete-cold", "cleared");
    Pass(70'000);
    EXPECT_EQ(sent.size(), 2u);
    // By site: Jihlava's webhook hears of zed, and only of zed.
    Event("zed", "concrete-hot", "raised");
    Pass(OfficeNotices::GatherMsecs);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].to.name, "Jihlava");
    EXPECT_EQ(sent[2].subject, "Betonáž zed: Beton je příliš horký");
}

// An alarm nobody acknowledged is said again each repeat_min; once acknowledged, no more.
TEST_F(OfficeNoticesTest, AnAlarmIsSaidAgainUntilSomebodyAcknowledgesIt) {
    Event("strop", "concrete-cold", "raised");
    Pass(10 * 60'000 + OfficeNotices::GatherMsecs);
    ASSERT_EQ(Subjects().size(), 2u);
    EXPECT_EQ(Subjects()[1], "Betonáž strop: Beton je příliš studený trvá a nikdo ho nepotvrdil");
    notices.Take({"strop", PourTopic::Alarm,
                  QJsonObject{{"concrete-cold",
                               QJsonObject{{"since", "2026-12-17T03:00:00+01:00"},
                                           {"acknowledged", QJsonObject{{"by", "novak"}}}}}},
                  now});
    Pass(30 * 60'000);
    EXPECT_EQ(Subjects().size(), 2u);
}

// The alarm topic and an alarm's event may come in either order (the retained topic comes again
// at each subscription): the raising is said once, and so is the clearing.
TEST_F(OfficeNoticesTest, TheAlarmTopicAndTheEventInEitherOrderSayEachOnce) {
    const QJsonObject cold{{"concrete-cold", QJsonObject{{"since", "2026-12-17T03:00:00+01:00"}}}};
    notices.Take({"strop", PourTopic::Alarm, cold, now});
    Event("strop", "concrete-cold", "raised");
    notices.Take({"strop", PourTopic::Alarm, cold, now});
    Pass(OfficeNotices::GatherMsecs);
    ASSERT_EQ(Subjects().size(), 1u);
    EXPECT_EQ(Subjects()[0], "Betonáž strop: Beton je příliš studený");
    notices.Take({"strop", PourTopic::Alarm, QJsonObject{}, now});
    Event("strop", "concrete-cold", "cleared");
    Pass(70'000);
    ASSERT_EQ(Subjects().size(), 2u);
    EXPECT_EQ(Subjects()[1], "Betonáž strop: odvoláno: Beton je příliš studený");
    // An alarm someone already has in hand when the office first hears of it is not said.
    notices.Take({"strop", PourTopic::Alarm,
                  QJsonObject{{"heater-idle", QJsonObject{{"since", "2026-12-17T03:00:00+01:00"},
                                                          {"acknowledged", QJsonObject{}}}}},
                  now});
    Pass(70'000);
    EXPECT_EQ(Subjects().size(), 2u);
}

// A pour gone offline is said, and its return; what the office hears first of a pour is no
// change. A command from the page that failed or got no answer is said; one applied is not.
TEST_F(OfficeNoticesTest, APourGoneOfflineAndAFailedCommandAreSaid) {
    const auto availability = [this](const char* state) {
        notices.Take({"strop", PourTopic::Availability, QJsonObject{{"availability", state}}, now});
    };
    availability("offline");
    Pass(5000);
    EXPECT_TRUE(sent.empty());
    availability("online");
    availability("offline");
    Pass(5000);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].text.contains("spojení s monitorem ztraceno (offline)"));

    const QJsonObject command{{"id", "c1"}, {"by", "novak"}, {"time", "2026-12-17T03:00:00+01:00"}};
    notices.CommandEnded("strop", command, {{"status", "applied"}});
    notices.CommandEnded("strop", command,
                         {{"status", "failed"}, {"reason", "the controller did not answer"}});
    Pass(70'000);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(
        sent[1].text.contains("povel c1 od novak se nezdařil: the controller did not answer"));
}

}  // namespace
