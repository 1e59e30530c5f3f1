// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/curing_report.h"

#include "report/curing_curve.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCategoryAxis>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

namespace {

constexpr qint64 FiveMinutes = 300'000;
const QDateTime Start(QDate(2026, 12, 15), QTime(14, 0), QTimeZone(3600));
const QString Sha256 =
    QStringLiteral("5d41402abc4b2a76b9719d911017c592ae2f3c1ad1c7bd2f6d0d4e7a4f7f0c11");

// Polls every five minutes for `days`; the concrete at `lowest` for the first hour, else 20 °C.
ReportContent Report(double days, double lowest, std::vector<AlarmEpisode> episodes = {}) {
    QByteArray text;
    CurveColumns curve;
    const int count = static_cast<int>(days * 288) + 1;
    for (int k = 0; k < count; ++k)
        text += QStringLiteral("%1,poll,%2,0,8,,,,,,\n")
                    .arg(RecordTime(Start.addMSecs(k * FiveMinutes)))
                    .arg(k < 12 ? lowest : 20)
                    .toUtf8();
    const CuringRecordFile file = ParseCuringRecord(text);
    for (const CuringRecord& record : file.records) curve.Add(record);
    Pour pour;
    pour.name = QStringLiteral("strop");
    pour.site = QStringLiteral("Bytový dům Dlouhá");
    pour.element = QStringLiteral("strop 2. NP");
    pour.limits.minConcrete = 5;
    CuringSummary summary = Summarize(file, SummarySettingsOf(pour));
    summary.recordSha256 = Sha256;
    summary.episodes = std::move(episodes);
    return {.recordName = QStringLiteral("strop.csv"),
            .pour = pour,
            .summary = summary,
            .curve = std::move(curve),
            .version = QStringLiteral("9.9.9"),
            .made = Start.addDays(30)};
}

struct Drawn {
    QString text;  // as pdftotext lays it out
    int pages = 0;
};

Drawn Draw(ReportContent content) {
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    WriteCuringReport(std::move(content), pdf);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("report.pdf"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdf.data());
    file.close();
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    EXPECT_TRUE(text.waitForFinished(30000));
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path});
    EXPECT_TRUE(info.waitForFinished(30000));
    const auto pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                           .match(QString::fromUtf8(info.readAllStandardOutput()));
    return {QString::fromUtf8(text.readAllStandardOutput()),
            pages.hasMatch() ? pages.captured(1).toInt() : 0};
}

// The limits' verdict follows the record: an hour below the minimum fails it, on the page a
// site signs.
TEST(CuringReportTest, TheMinimumsVerdictFollowsTheRecord) {
    const struct {
        double lowest;
        const char* verdict;
    } cases[] = {{20, "vyhověl"}, {2, "nevyhověl"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lowest);
        const Drawn drawn = Draw(Report(1, c.lowest));
        const auto row = QRegularExpression(QStringLiteral("Beton nejméně\\s+5,0 °C\\s+(\\S+)"))
                             .match(drawn.text);
        ASSERT_TRUE(row.hasMatch()) << drawn.text.toStdString();
        EXPECT_EQ(row.captured(1), QString::fromUtf8(c.verdict));
    }
}

// Every page says which it is of how many, and the count is the document's: a month of
// readings runs over several pages.
TEST(CuringReportTest, EveryPageCountsTheDocumentsPages) {
    for (const double days : {0.5, 30.0}) {
        SCOPED_TRACE(days);
        const Drawn drawn = Draw(Report(days, 20));
        ASSERT_GT(drawn.pages, 0);
        if (days > 1) {
            EXPECT_GT(drawn.pages, 1);
        }
        for (int page = 1; page <= drawn.pages; ++page)
            EXPECT_TRUE(
                drawn.text.contains(QStringLiteral("Strana %1 z %2").arg(page).arg(drawn.pages)))
                << page;
        EXPECT_FALSE(drawn.text.contains(QStringLiteral("Strana %1 ").arg(drawn.pages + 1)));
    }
}

// What ties the paper to the file, and who the pour is: the whole checksum (never cut to fit),
// the record's name, the site and element, and an alarm still raised as lasting.
TEST(CuringReportTest, TiesThePaperToTheRecordAndItsPour) {
    const Drawn drawn = Draw(Report(1, 20,
                                    {{.id = QStringLiteral("concrete_cold"),
                                      .raised = RecordTime(Start.addSecs(3600)),
                                      .raisedMsecs = Start.addSecs(3600).toMSecsSinceEpoch()}}));
    QString joined = drawn.text;
    joined.remove(QRegularExpression(QStringLiteral("\\s")));
    EXPECT_TRUE(joined.contains(Sha256)) << drawn.text.toStdString();
    for (const char* said : {"strop.csv", "Bytový dům Dlouhá", "strop 2. NP", "trvá"})
        EXPECT_TRUE(drawn.text.contains(QString::fromUtf8(said))) << said;
}

// The paper a site signs says what the plan, the office and the site changed, when, and to what: a
// set point applied by a command, a forced switch-off, the protection that allowed heating again,
// a change made in the window.
TEST(CuringReportTest, ListsWhatThePlanTheOfficeAndTheSiteChanged) {
    ReportContent content = Report(1, 20);
    content.summary.acts = {
        {RecordTime(Start.addSecs(3600)), "remote:applied", 16, 1, {"b3f1c2", "", "novak"}},
        {RecordTime(Start.addSecs(7200)), "remote:forced", 16, 0},
        {RecordTime(Start.addSecs(7500)), "plan:protected", 16, 1},
        {RecordTime(Start.addSecs(9000)),
         "remote:refused",
         std::nullopt,
         std::nullopt,
         {"c7",
          "setpoint_c: 0 to 30 in steps of 2 needed, and a reason long enough to run past "
          "its column, which ends with posledni"}},
        {RecordTime(Start.addSecs(10800)), QString(SiteChange), 24, 1},
    };
    const Drawn drawn = Draw(std::move(content));
    for (const char* said :
         {"Změny nastavení: plánem, z kanceláře, na stavbě", "nastaveno příkazem z kanceláře",
          "vědomě nastaveno z kanceláře (force)", "vytápění povoleno ochranou",
          "příkaz z kanceláře odmítnut", "změněno na stavbě (okno či regulátor)",
          "b3f1c2, zadal novak)", "(příkaz c7), důvod:", "setpoint_c: 0 to 30", "posledni"})
        EXPECT_TRUE(drawn.text.contains(QString::fromUtf8(said))) << said << "\n"
                                                                  << drawn.text.toStdString();
}

// The time axis of the report's chart is laid out at the picture's size before it is drawn: on a
// 48-hour record, each label has the room between its tick and the next, and the numbers are
// written with the decimal comma the report's texts use.
TEST(CuringReportTest, TheChartsLabelsHaveRoomAndTheReportsDecimalComma) {
    const ReportContent content = Report(2, 20);
    CuringCurve curve;
    curve.Load(content.curve);
    curve.ShowLimits(5, 40);
    QChart* chart = curve.Release();
    QStringList labels;
    std::vector<double> room;
    std::vector<double> needed;
    QChar decimal;
    bool same = false;
    ChartPicture(chart, 1800, [&](QPainter& painter, double) {
        auto* axis = static_cast<QCategoryAxis*>(chart->axes(Qt::Horizontal).at(0));
        const QFontMetricsF metrics(axis->labelsFont());
        labels = axis->categoriesLabels();
        for (qsizetype i = 1; i < labels.size(); ++i) {
            const auto at = [&](qsizetype label) {
                return curve.Position(static_cast<qint64>(axis->endValue(labels[label])), 0).x();
            };
            room.push_back(at(i) - at(i - 1));
            needed.push_back(metrics.horizontalAdvance(labels[i]));
        }
        decimal = chart->locale().decimalPoint().front();
        EXPECT_TRUE(chart->localizeNumbers());
        // What was drawn is the chart as laid out: drawn again once it has settled, it is the
        // same picture.
        const QImage drawn = static_cast<QImage*>(painter.device())->copy();
        QCoreApplication::sendPostedEvents();
        QImage again(drawn.size(), drawn.format());
        again.fill(Qt::white);
        QPainter repaint(&again);
        repaint.setRenderHint(QPainter::Antialiasing);
        chart->scene()->render(&repaint, QRectF(again.rect()), chart->geometry());
        repaint.end();
        same = drawn == again;
    });
    ASSERT_GE(labels.size(), 3) << labels.join(u' ').toStdString();
    for (std::size_t i = 0; i < room.size(); ++i)
        EXPECT_GT(room[i], needed[i] + 8) << labels[static_cast<qsizetype>(i) + 1].toStdString();
    EXPECT_EQ(decimal, u',');
    EXPECT_TRUE(same);
}

}  // namespace
