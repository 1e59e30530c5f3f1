// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_commands.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <vector>

#include "wait_until.h"

namespace {

using namespace std::chrono_literals;

struct Sent {
    std::vector<OutgoingMessage> published;
    std::vector<QJsonObject> answers;
};

// A command made for a person: published once to the pour's `set`, with a fresh id, the time,
// who sent it and the office's response topic; the monitor's answer on it, with the id as its
// correlation, ends it; only then may another command go to that pour.
TEST(OfficeCommandsTest, ACommandIsSentOnceAndEndedByItsAnswer) {
    Sent sent;
    OfficeCommands commands(
        "ovladani", [&sent](const OutgoingMessage& m) { sent.published.push_back(m); }, 10s);
    QJsonObject answeredFor;
    const auto made =
        commands.Send("strop", {{"setpoint_c", 16}}, "novak",
                      [&sent, &answeredFor](const QJsonObject& command, const QJsonObject& a) {
                          answeredFor = command;
                          sent.answers.push_back(a);
                      });
    ASSERT_TRUE(made);
    ASSERT_EQ(sent.published.size(), 1u);
    const OutgoingMessage& message = sent.published[0];
    EXPECT_EQ(message.topic, "ovladani/strop/set");
    EXPECT_FALSE(message.retain);
    EXPECT_EQ(message.responseTopic, "ovladani/strop/set/result/office");
    const QJsonObject command = QJsonDocument::fromJson(message.payload).object();
    EXPECT_EQ(command, *made);
    EXPECT_EQ(command.value("by"), "novak");
    EXPECT_EQ(command.value("setpoint_c"), 16);
    const QString id = command.value("id").toString();
    EXPECT_EQ(message.correlation, id.toUtf8());
    EXPECT_LE(std::abs(QDateTime::fromString(command.value("time").toString(), Qt::ISODate)
                           .secsTo(QDateTime::currentDateTime())),
              2);
    EXPECT_FALSE(commands.Send("strop", {{"setpoint_c", 18}}, "novak", {}));
    EXPECT_TRUE(commands.Waiting("strop"));

    const QByteArray answer = R"({"id":")" + id.toUtf8() + R"(","status":"applied"})";
    // Neither another pour's topic nor another correlation ends it.
    commands.Take({"ovladani/zed/set/result/office", answer, false, std::nullopt, id.toUtf8()});
    commands.Take({"ovladani/strop/set/result/office", answer, false, std::nullopt, "jiny"});
    EXPECT_TRUE(sent.answers.empty());
    commands.Take({"ovladani/strop/set/result/office", answer, false, std::nullopt, id.toUtf8()});
    ASSERT_EQ(sent.answers.size(), 1u);
    EXPECT_EQ(sent.answers[0].value("status"), "applied");
    EXPECT_EQ(answeredFor, *made);  // what the audit and the people on call are told it was
    EXPECT_FALSE(commands.Waiting("strop"));
    // Once.
    commands.Take({"ovladani/strop/set/result/office", answer, false, std::nullopt, id.toUtf8()});
    EXPECT_EQ(sent.answers.size(), 1u);
}

TEST(OfficeCommandsTest, ACommandNobodyAnswersEndsWithTheOfficesOwnAnswer) {
    Sent sent;
    OfficeCommands commands(
        "ovladani", [&sent](const OutgoingMessage& m) { sent.published.push_back(m); }, 100ms);
    ASSERT_TRUE(commands.Send(
        "strop", {{"clock", "set"}}, "novak",
        [&sent](const QJsonObject&, const QJsonObject& a) { sent.answers.push_back(a); }));
    ASSERT_TRUE(WaitUntil([&] { return !sent.answers.empty(); }, 5s));
    EXPECT_EQ(sent.answers[0].value("status"), "unanswered");
    EXPECT_TRUE(
        sent.answers[0].value("reason").toString().startsWith("the monitor did not answer within"));
    EXPECT_FALSE(commands.Waiting("strop"));
}

// The page may name settings and actions; the id, the time and who sends it are the office's.
TEST(OfficeCommandsTest, ThePageNamesOnlySettingsAndActions) {
    EXPECT_FALSE(OfficeCommands::Refusal({{"setpoint_c", 16}, {"force", true}}));
    EXPECT_FALSE(OfficeCommands::Refusal({{"plan", "apply"}}));
    EXPECT_FALSE(OfficeCommands::Refusal({{"ack", "concrete-cold"}}));
    EXPECT_EQ(OfficeCommands::Refusal({{"by", "someone-else"}}), "by: no such setting or action");
    EXPECT_EQ(OfficeCommands::Refusal({{"id", "x"}}), "id: no such setting or action");
    EXPECT_EQ(OfficeCommands::Refusal({}), "nothing to do");
}

}  // namespace
