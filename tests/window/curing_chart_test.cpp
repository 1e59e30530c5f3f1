// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing_chart.h"

#include <gtest/gtest.h>

#include "window_fixture.h"

namespace {

using Bytes = ScriptedDriver::Bytes;

CuringRecord At(const char* time, double concrete) {
    return {QString::fromLatin1(time),
            QDateTime::fromString(QString::fromLatin1(time), Qt::ISODate), concrete, 2, 8};
}

// The first x of the chart's lines, in the order they were started.
QList<qreal> FirstTimes(QChart& chart) {
    QList<qreal> times;
    for (QAbstractSeries* series : chart.series()) {
        auto* line = static_cast<QLineSeries*>(series);
        if (line->name() == "Teplota betonu" && line->count() > 0) times.append(line->at(0).x());
    }
    return times;
}

// The chart beside the window: a point for every status read and poll that stored values.
class CuringChartTest : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        WindowEnvironment environment = FixedEnvironment(notices);
        environment.stored = [this](const CuringRecord& record) {
            curve.Add(record);
        };
        form = std::make_unique<TForm1>(std::move(environment));
    }
    CuringCurve curve;
};

TEST_F(CuringChartTest, GetsAPointForEveryStoredReadingAndNoneFromAFailedExchange) {
    ControllerAnswers({21, 4, 7, 12, 1, 3, 70, 20, 5, 2});
    Click("Button5");
    form->Timer2Timer();
    DeviceMissing();
    form->Timer2Timer();
    Click("Button5");
    EXPECT_EQ(curve.PointCounts(), (std::array<qsizetype, 3>{2, 2, 2}));
}

TEST_F(CuringChartTest, HistoryComesFirstAndTheLiveCurveFollows) {
    curve.Add({At("2010-03-25T08:00:00Z", 10), At("2010-03-25T08:05:00Z", 11)});
    ControllerAnswers({21, 4, 7, 12, 1, 3, 70, 20, 5, 2});
    Click("Button5");
    EXPECT_EQ(curve.PointCounts(), (std::array<qsizetype, 3>{3, 3, 3}));
    const QList<qreal> firsts = FirstTimes(curve.Chart());
    ASSERT_FALSE(firsts.isEmpty());
    EXPECT_EQ(firsts.front(),
              static_cast<qreal>(
                  QDateTime::fromString("2010-03-25T08:00:00Z", Qt::ISODate).toMSecsSinceEpoch()));
}

TEST(CuringCurveTest, AGapOfMoreThanAQuarterOfAnHourBreaksTheLines) {
    CuringCurve curve;
    curve.Add({At("2026-12-15T06:00:00Z", 10), At("2026-12-15T06:15:00Z", 11),
               At("2026-12-15T06:31:00Z", 12)});
    curve.Add(At("2026-12-15T06:40:00Z", 13));
    curve.Add(At("2026-12-15T07:00:00Z", 14));
    EXPECT_EQ(FirstTimes(curve.Chart()).size(), 3);
    EXPECT_EQ(curve.PointCounts(), (std::array<qsizetype, 3>{5, 5, 5}));
}

// A long line goes in pieces, each starting where the one before ended, so that a new point lays
// out only the last piece; the record keeps one point per moment.
TEST(CuringCurveTest, ALongLineIsDrawnInJoinedPieces) {
    CuringCurve curve;
    std::vector<CuringRecord> week;
    const QDateTime start = QDateTime::fromString("2026-12-15T06:00:00Z", Qt::ISODate);
    for (int i = 0; i < 4500; ++i) {
        const QDateTime time = start.addSecs(5LL * i);
        week.push_back({time.toString(Qt::ISODate), time, 10.0 + i % 7, 2, 8});
    }
    curve.Add(week);
    curve.Add(At("2026-12-15T12:15:00Z", 9));
    EXPECT_EQ(curve.PointCounts(), (std::array<qsizetype, 3>{4501, 4501, 4501}));

    QList<QLineSeries*> pieces;
    for (QAbstractSeries* series : curve.Chart().series()) {
        auto* line = static_cast<QLineSeries*>(series);
        if (line->name() == "Teplota betonu") pieces.append(line);
    }
    ASSERT_EQ(pieces.size(), 3);
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pieces[i]->at(0), pieces[i - 1]->at(pieces[i - 1]->count() - 1));
        EXPECT_LE(pieces[i]->count(), 2000);
    }
}

}  // namespace
