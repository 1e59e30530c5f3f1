// SPDX-License-Identifier: GPL-3.0-or-later
// Measures the curing record's reading, chart and report against their targets and prints one
// table:
// - a week of 5-second polls read into the chart and drawn, and one more point drawn;
// - the read, hash and summary of a month of 5-second polls inside the program;
// - the monitor started on a year of 5-second polls: how soon it stores its first reading, and
//   its peak resident memory by then;
// - the report of a month of 5-second polls, and of a record of a gigabyte, as whole programs,
//   with their peak resident memory, the gigabyte beside `cat` and `openssl dgst -sha256` of
//   the same file in the same run.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <span>

#include "child_run.h"
#include "curing/curing_record.h"
#include "curing/curing_summary.h"
#include "curing/curve_columns.h"
#include "curing/readings_log.h"
#include "curing/record_columns.h"
#include "sim/simulator.h"
#include "sim/site.h"
#include "window/curing_chart.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point started) {
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// A curing record of 5-second polls over `days`, as the log writes it: the concrete heated and
// cooling in long waves, the air in slower ones, the current on while the concrete is cool.
QByteArray PollRecord(int days) {
    QByteArray text(RecordHeader());
    text += '\n';
    const QDateTime start(QDate(2026, 12, 1), QTime(0, 0), QTimeZone(3600));
    const int polls = days * 24 * 720;
    for (int i = 0; i < polls; ++i) {
        const int concrete = static_cast<int>(std::lround(12 + 8 * std::sin(i / 5000.0)));
        const int ambient = static_cast<int>(std::lround(-3 + 4 * std::sin(i / 17280.0)));
        text += RecordTime(start.addSecs(5LL * i)).toUtf8() + ",poll," +
                QByteArray::number(concrete) + ',' + QByteArray::number(ambient) + ',' +
                QByteArray::number(concrete < 15 ? 8 : 0) + ",,,,,,\n";
    }
    return text;
}

struct ChartFigures {
    double loadMs;    // read, drawn into the chart and the chart drawn once
    double growthMs;  // one more point added and the chart drawn again
    double addMs;     // of which the curve's own work, before Qt Charts paints
};

ChartFigures MeasureChart(const QByteArray& week) {
    std::vector<double> loads;
    std::vector<double> growths;
    std::vector<double> adds;
    for (int run = 0; run < 5; ++run) {
        const auto started = Clock::now();
        CurveColumns columns;
        CuringRecord last;
        CuringRecordReader reader([&](const CuringRecord& record) {
            columns.Add(record);
            last = record;
        });
        reader.Feed(std::span<const char>(week.constData(), static_cast<std::size_t>(week.size())));
        reader.Finish();
        CuringChartWindow window;
        window.Curve().Load(std::move(columns));
        window.show();
        window.grab();
        loads.push_back(MsSince(started));
        for (int point = 0; point < 20; ++point) {
            last.msecs += 5000;
            const auto before = Clock::now();
            window.Curve().Add(last);
            adds.push_back(MsSince(before));
            window.grab();
            growths.push_back(MsSince(before));
        }
    }
    return {Median(loads), Median(growths), Median(adds)};
}

struct ReportFigures {
    double ms;
    double peakMb;
    double catMs = 0;      // cat FILE > /dev/null
    double opensslMs = 0;  // openssl dgst -sha256 FILE
};

// What the report does before it draws: the record read once, hashed and summed up.
double MeasureSummary(const QByteArray& record) {
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("record.csv"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(record) != record.size()) std::exit(1);
    file.close();
    std::vector<double> times;
    for (int run = 0; run < 7; ++run) {
        const auto started = Clock::now();
        CuringSummaryBuilder summarizing;
        QString error;
        QByteArray sha256;
        const auto reading = ReadCuringRecord(
            path, [&](const CuringRecord& r) { summarizing.Add(r); }, &error,
            [&](const AlarmLine& alarm) { summarizing.AddAlarm(alarm); }, &sha256);
        if (!reading || summarizing.Result(reading->skipped).records == 0 || sha256.size() != 32)
            std::exit(1);
        times.push_back(MsSince(started));
    }
    return Median(times);
}

// `copies` times the record in one file: a record of any size from one generated month. With
// `calibrated`, the pour file gives the mix's calibration and two targets.
ReportFigures MeasureReport(const QByteArray& record, int copies, int runs,
                            bool calibrated = false) {
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("record.csv"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) std::exit(1);
    for (int copy = 0; copy < copies; ++copy) {
        if (file.write(record) != record.size()) {
            std::fputs("cannot write the record\n", stderr);
            std::exit(1);
        }
    }
    file.close();
    std::vector<std::string> arguments{"--report", path.toStdString(), "--output",
                                       folder.filePath(QStringLiteral("r.pdf")).toStdString()};
    if (calibrated) {
        const QString config = folder.filePath(QStringLiteral("pour.toml"));
        QFile pour(config);
        if (!pour.open(QIODevice::WriteOnly) ||
            pour.write("[strength]\npoints = [[250, 5.1], [500, 9.8], [1000, 14.5], [2000, 20.4]]\n"
                       "target_mpa = 5\nstrip_mpa = 15\n") < 0)
            std::exit(1);
        arguments.insert(arguments.end(), {"--config", config.toStdString()});
    }
    std::vector<double> times;
    std::vector<long> peaks;
    std::vector<double> cats;
    std::vector<double> openssls;
    for (int run = 0; run < runs; ++run) {
        cats.push_back(
            RunChild("/bin/sh", {"-c", "cat \"$0\" > /dev/null", path.toStdString()}).milliseconds);
        openssls.push_back(
            RunChild("/usr/bin/openssl", {"dgst", "-sha256", path.toStdString()}).milliseconds);
        const ChildRun child = RunChild(OVLADANI_EXECUTABLE, arguments);
        times.push_back(child.milliseconds);
        peaks.push_back(child.peakKb);
    }
    return {Median(times), static_cast<double>(Median(peaks)) / 1024, Median(cats),
            Median(openssls)};
}

struct MonitorStart {
    double firstReadingMs;  // from the start to the first reading in the record
    double peakMb;          // by then
};

long PeakKb(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return 0;
}

// `copies` times the month in one record, then the monitor started on it against the simulated
// controller: the time until its first reading lands in the record.
MonitorStart MeasureMonitorStart(const QByteArray& month, int copies, double* recordMb) {
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("year.csv"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) std::exit(1);
    for (int copy = 0; copy < copies; ++copy) {
        if (file.write(month) != month.size()) std::exit(1);
    }
    file.close();
    const qint64 size = QFileInfo(path).size();
    *recordMb = static_cast<double>(size) / 1e6;
    std::vector<double> times;
    std::vector<long> peaks;
    for (int run = 0; run < 3; ++run) {
        SimulatedController controller;
        StartSite(controller);
        const std::string record = path.toStdString();
        const std::string port = controller.SlavePath();
        std::vector<std::string> arguments{
            OVLADANI_MONITOR_EXECUTABLE, "--port", port, "--log", record, "--name", "bench"};
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const qint64 before = QFileInfo(path).size();
        const auto started = Clock::now();
        const pid_t child = fork();
        if (child == 0) {
            // Its start line is not the benchmark's output.
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDERR_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        double ms = -1;
        // The peak is read only once the monitor has written: before its exec the child is a
        // copy of this benchmark, whose memory it would report.
        while (MsSince(started) < 30000) {
            if (QFileInfo(path).size() > before) {
                ms = MsSince(started);
                break;
            }
            usleep(1000);
        }
        const long peak = PeakKb(child);
        kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
        if (ms < 0) {
            std::fputs("the monitor stored no reading within 30 s\n", stderr);
            std::exit(1);
        }
        times.push_back(ms);
        peaks.push_back(peak);
    }
    return {Median(times), static_cast<double>(Median(peaks)) / 1024};
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    std::fputs("measuring the chart with a week of polls...\n", stderr);
    const ChartFigures chart = MeasureChart(PollRecord(7));
    std::fputs("measuring the report of a month, and of a gigabyte...\n", stderr);
    const QByteArray month = PollRecord(30);
    std::fputs("measuring the monitor's start on a year of polls...\n", stderr);
    double yearMb = 0;
    const MonitorStart monitor = MeasureMonitorStart(month, 12, &yearMb);
    const double summaryMs = MeasureSummary(month);
    const ReportFigures monthReport = MeasureReport(month, 1, 5);
    const ReportFigures calibratedReport = MeasureReport(month, 1, 5, true);
    const int copies = static_cast<int>(std::ceil(1e9 / static_cast<double>(month.size())));
    const ReportFigures gigabyte = MeasureReport(month, copies, 3);

    std::puts("| Measure | time | peak resident memory | target |");
    std::puts("|---|---|---|---|");
    std::printf(
        "| a week of 5-second polls (120,960 records) read into the chart and drawn | %.1f ms | "
        "| < 20 ms: %s |\n",
        chart.loadMs, Verdict(chart.loadMs < 20));
    std::printf(
        "| one more point on that chart, drawn again (of which the curve's own work) | %.2f ms "
        "(%.2f ms) | | < 10 ms: %s |\n",
        chart.growthMs, chart.addMs, Verdict(chart.growthMs < 10));
    std::printf(
        "| read, SHA-256 and summary of a month of 5-second polls (518,400 records, %.0f MB), in "
        "the program | %.0f ms | | < 150 ms: %s |\n",
        static_cast<double>(month.size()) / 1e6, summaryMs, Verdict(summaryMs < 150));
    std::printf(
        "| report of that month, whole program | %.0f ms | %.1f MB | < 350 ms: %s; < 100 MB: %s "
        "|\n",
        monthReport.ms, monthReport.peakMb, Verdict(monthReport.ms < 350),
        Verdict(monthReport.peakMb < 100));
    std::printf(
        "| the same with a calibration: strength, its chart and targets | %.0f ms | %.1f MB | "
        "< 1 s: %s; < 100 MB: %s |\n",
        calibratedReport.ms, calibratedReport.peakMb, Verdict(calibratedReport.ms < 1000),
        Verdict(calibratedReport.peakMb < 100));
    std::printf(
        "| monitor started on a year of 5-second polls (6.2 million records, %.0f MB): its first "
        "reading stored | %.0f ms | %.1f MB | < 2 s: %s; < 60 MB: %s |\n",
        yearMb, monitor.firstReadingMs, monitor.peakMb, Verdict(monitor.firstReadingMs < 2000),
        Verdict(monitor.peakMb < 60));
    const double gigabytes = static_cast<double>(month.size()) * copies / 1e9;
    std::printf("| anchor: `cat` of the %.2f GB record to /dev/null | %.2f s | | |\n", gigabytes,
                gigabyte.catMs / 1000);
    std::printf("| anchor: `openssl dgst -sha256` of the same record | %.2f s | | |\n",
                gigabyte.opensslMs / 1000);
    std::printf(
        "| report of that record (%d months), whole program | %.2f s (%.2f x openssl) | %.1f MB "
        "| <= 3 x openssl: %s; < 100 MB: %s |\n",
        copies, gigabyte.ms / 1000, gigabyte.ms / gigabyte.opensslMs, gigabyte.peakMb,
        Verdict(gigabyte.ms <= 3 * gigabyte.opensslMs), Verdict(gigabyte.peakMb < 100));
    return 0;
}
