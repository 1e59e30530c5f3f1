// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/pour_rate.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

PourMessage Of(const char* pour, PourTopic topic) {
    return {QString::fromLatin1(pour), topic, {}, 0};
}

int Admitted(PourRate& rate, const PourMessage& message, int times, qint64 at) {
    int admitted = 0;
    for (int i = 0; i < times; ++i) admitted += rate.Admit(message, at);
    return admitted;
}

QStringList logged;

}  // namespace

// One pour that floods loses what is beyond its rate, said once until it slows; the other pours,
// its readings and its other kinds of message are kept meanwhile.
TEST(PourRateTest, APourBeyondItsRateLosesOnlyWhatIsBeyondIt) {
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { logged << text; });
    PourRate rate;
    const int burst = static_cast<int>(PourRate::Events.burst);
    EXPECT_EQ(Admitted(rate, Of("strop", PourTopic::Event), 5000, 0), burst);
    EXPECT_EQ(Admitted(rate, Of("sklep", PourTopic::Event), 10, 0), 10);
    EXPECT_EQ(Admitted(rate, Of("strop", PourTopic::Reading), 5000, 0), 5000);
    EXPECT_EQ(Admitted(rate, Of("strop", PourTopic::State), 10, 0), 10);
    EXPECT_EQ(logged.filter("pour strop sends more events").size(), 1);
    // The bucket fills at its rate: a minute later, a minute's worth, and the end of the flood
    // said with what it cost.
    logged.clear();
    EXPECT_EQ(Admitted(rate, Of("strop", PourTopic::Event), 100, 60'000),
              static_cast<int>(60 * PourRate::Events.perSecond));
    qInstallMessageHandler(previous);
    ASSERT_EQ(logged.size(), 2) << logged.join('\n').toStdString();
    EXPECT_TRUE(logged[0].contains("pour strop slowed down; 4900 events beyond its rate"))
        << logged[0].toStdString();
    EXPECT_TRUE(logged[1].contains("pour strop sends more events"));
}

// A monitor polling every 5 s, its worst, never meets its rate: a reading, a state, a strength and
// a plan each poll, an availability now and then, and its alarms' events a day long.
TEST(PourRateTest, AMonitorAtItsBusiestKeepsEverything) {
    PourRate rate;
    int refused = 0;
    for (qint64 at = 0; at < 24 * 3'600'000LL; at += 5'000) {
        for (PourTopic topic :
             {PourTopic::Reading, PourTopic::State, PourTopic::Strength, PourTopic::Plan})
            refused += !rate.Admit(Of("strop", topic), at);
        if (at % 600'000 == 0) {
            refused += !rate.Admit(Of("strop", PourTopic::Event), at);
            refused += !rate.Admit(Of("strop", PourTopic::Alarm), at);
        }
    }
    EXPECT_EQ(refused, 0);
}
