// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/stat.h>

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScreen>
#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <variant>

#include "curing/curing_record.h"
#include "curing/curing_summary.h"
#include "curing/curve_columns.h"
#include "curing/pour_file.h"
#include "curing/record_writer.h"
#include "link/driver.h"
#include "link/port_listing.h"
#include "link/serial_driver.h"
#include "report/curing_report.h"
#include "sim/site.h"
#include "watch/alarm_notices.h"
#include "watch/alarm_watch.h"
#include "watch/broker_connection.h"
#include "watch/broker_publisher.h"
#include "watch/command_line.h"
#include "watch/record_at_start.h"
#include "window/curing_chart.h"
#include "window/desktop_notifications.h"
#include "window/pokus1.h"
#include "window/window_notices.h"

namespace {

struct Options {
    std::optional<QString> port;
    std::optional<QString> log;
    bool simulate = false;
    SiteCause play = SiteCause::None;  // what the simulated site plays
    bool listPorts = false;
    bool chart = false;
    std::optional<QString> report;  // the record to report on
    QString output;                 // where the report goes
    std::optional<double> datum;    // over the pour file's
    Pour pour;                      // the pour file's, with the command line's overrides
    std::optional<BrokerConnection> broker;
};

// The options QGuiApplication and QApplication take for themselves: the parser must let them
// pass, the application then acts on them.
struct QtOption {
    const char* name;
    bool takesValue;
};
// "-name" is left out: --name names the pour. Qt takes it as the window's X resource name too,
// which does no harm.
constexpr std::array<QtOption, 21> QtStandardOptions{{
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"geometry", true},
    {"qwindowtitle", true},    {"title", true},
    {"qwindowicon", true},     {"icon", true},
    {"display", true},         {"session", true},
    {"style", true},           {"stylesheet", true},
    {"qmljsdebugger", true},   {"reverse", false},
    {"testability", false},    {"widgetcount", false},
    {"nograb", false},         {"dograb", false},
    {"sync", false},
}};

// What the command line asked for: options to run with, or an end with this status.
using ParsedOptions = std::variant<Options, int>;

ParsedOptions ParseOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Operator program for the concrete-heating controller."));
    // Qt's own options are words after one dash (-platform offscreen).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const SharedOptions shared(Program::Window);
    shared.AddTo(parser);
    const QCommandLineOption simulate(
        QStringLiteral("simulate"),
        QStringLiteral("Talk to a simulated controller inside the program; no hardware needed."));
    const QCommandLineOption play(
        QStringLiteral("play"),
        QStringLiteral("With --simulate: play what raises an alarm: cold-night, idle-heater or "
                       "silence."),
        QStringLiteral("CAUSE"));
    const QCommandLineOption listPorts(
        QStringLiteral("list-ports"),
        QStringLiteral("List the serial ports, mark the one used without --port, say whether "
                       "this user may open each, and exit."));
    const QCommandLineOption chart(
        QStringLiteral("chart"),
        QStringLiteral("Show the curing curve in a second window, the --log file's records "
                       "first."));
    const QCommandLineOption report(
        QStringLiteral("report"),
        QStringLiteral("Write the PDF report of this curing record to --output, print "
                       "its summary, and exit; needs no display."),
        QStringLiteral("CSV"));
    const QCommandLineOption output(
        QStringLiteral("output"), QStringLiteral("The report's PDF file."), QStringLiteral("PDF"));
    const QCommandLineOption datum(
        QStringLiteral("datum"),
        QStringLiteral("The datum temperature of the report's temperature-time factor, in °C "
                       "(default -10)."),
        QStringLiteral("C"));
    parser.addOptions({simulate, play, listPorts, chart, report, output, datum});
    for (const QtOption& qt : QtStandardOptions) {
        QCommandLineOption passed(QString::fromLatin1(qt.name));
        if (qt.takesValue) passed.setValueName(QStringLiteral("value"));
        passed.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(passed);
    }
    if (const auto end = ParseOrEnd(parser, arguments)) return *end;

    const auto usageError = [](const QString& text) {
        SayUsageError(text);
        return ParsedOptions{2};
    };
    auto settled = shared.Settle(parser);
    if (const QString* error = std::get_if<QString>(&settled)) return usageError(*error);
    ProgramSetup& setup = std::get<ProgramSetup>(settled);
    const bool portGiven = parser.isSet(QStringLiteral("port"));
    Options options;
    options.pour = std::move(setup.pour);
    options.broker = std::move(setup.broker);
    options.log = std::move(setup.record);
    options.simulate = parser.isSet(simulate);
    options.listPorts = parser.isSet(listPorts);
    // The simulated controller stands in for the pour file's port.
    if (!options.simulate) options.port = options.pour.port;
    options.chart = parser.isSet(chart);
    if (options.simulate && portGiven)
        return usageError(QStringLiteral("--port and --simulate exclude each other."));
    if (parser.isSet(play)) {
        if (!options.simulate) return usageError(QStringLiteral("--play goes with --simulate."));
        const auto cause = SiteCauseNamed(parser.value(play).toStdString());
        if (!cause)
            return usageError(QStringLiteral("--play takes one of %1, not '%2'.")
                                  .arg(QLatin1String(SiteCauseNames), parser.value(play)));
        options.play = *cause;
    }
    if (parser.isSet(report)) {
        if (portGiven || options.log || options.simulate || options.listPorts || options.chart)
            return usageError(QStringLiteral(
                "--report opens no window: it takes only --output, --datum and --config."));
        if (!parser.isSet(output)) return usageError(QStringLiteral("--report needs --output."));
        options.report = parser.value(report);
        options.output = parser.value(output);
        if (parser.isSet(datum)) {
            bool isNumber = false;
            options.datum = parser.value(datum).toDouble(&isNumber);
            // toDouble takes "nan" and "inf", which would make every figure of the report so.
            if (!isNumber || !std::isfinite(*options.datum) || std::abs(*options.datum) > 50)
                return usageError(
                    QStringLiteral("--datum takes a temperature from -50 to 50 °C, not '%1'.")
                        .arg(parser.value(datum)));
        }
    } else if (parser.isSet(output) || parser.isSet(datum)) {
        return usageError(QStringLiteral("--output and --datum go with --report."));
    }
    return options;
}

void Say(const QString& line) {
    std::fprintf(stderr, "ovladani: %s\n", line.toLocal8Bit().constData());
}

// Names the first malformed lines, and counts the rest: a file that is no record at all would
// otherwise give a line for each of its lines.
void SaySkipped(const QString& path, const RecordReading& reading, const QString& what) {
    for (const SkippedLine& line : reading.named)
        Say(QStringLiteral("%1:%2: %3: %4").arg(path).arg(line.number).arg(what, line.reason));
    const qint64 unnamed = reading.skipped - static_cast<qint64>(reading.named.size());
    if (unnamed > 0)
        Say(QStringLiteral("%1: %2 more malformed lines %3").arg(path).arg(unnamed).arg(what));
}

// What a path names, through any link; empty when nothing is there.
std::optional<struct stat> StatusOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return std::nullopt;
    return status;
}

QString KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISCHR(mode)) return QStringLiteral("a character device");
    if (S_ISBLK(mode)) return QStringLiteral("a block device");
    if (S_ISFIFO(mode)) return QStringLiteral("a pipe");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    return QStringLiteral("a special file");
}

// The report takes its name by a rename, which would put it in place of whatever stands there:
// only a regular file may be replaced. Empty when the output may be written.
std::optional<QString> OutputRefusal(const QString& output) {
    const std::optional<struct stat> status = StatusOf(output);
    if (!status || S_ISREG(status->st_mode)) return std::nullopt;
    return QStringLiteral("cannot write the report %1: it is %2, not a regular file")
        .arg(output, KindOf(status->st_mode));
}

// Writes the report and prints its summary; the status the program ends with.
int RunReport(const Options& options, int argc, char** argv) {
    const QString& path = *options.report;
    const std::optional<struct stat> input = StatusOf(path);
    const std::optional<struct stat> existing = StatusOf(options.output);
    if (input && existing && input->st_dev == existing->st_dev &&
        input->st_ino == existing->st_ino) {
        Say(QStringLiteral("--output %1 is the record itself.").arg(options.output));
        return 2;
    }
    if (const auto refusal = OutputRefusal(options.output)) {
        Say(*refusal);
        return 1;
    }
    // Read once, as a stream: the summary and the chart's columns are made as the lines go by,
    // so a record of any size takes the same memory.
    SummarySettings settings = SummarySettingsOf(options.pour);
    if (options.datum) settings.maturity.datum = *options.datum;
    CuringSummaryBuilder summarizing(settings);
    CurveColumns curve;
    QString error;
    QByteArray sha256;
    const std::optional<RecordReading> reading = ReadCuringRecord(
        path,
        [&](const CuringRecord& record) {
            summarizing.Add(record);
            curve.Add(record);
        },
        &error, [&](const AlarmLine& alarm) { summarizing.AddAlarm(alarm); }, &sha256);
    if (!reading) {
        Say(QStringLiteral("cannot read the record %1: %2").arg(path, error));
        return 1;
    }
    if (reading->records == 0) {
        Say(reading->look.isEmpty()
                ? QStringLiteral("the record %1 holds no records").arg(path)
                : QStringLiteral("the record %1 holds no records: %2").arg(path, reading->look));
        return 1;
    }
    SaySkipped(path, *reading, QStringLiteral("skipped"));
    CuringSummary summary = summarizing.Result(reading->skipped);
    summary.recordSha256 = QString::fromLatin1(sha256.toHex());
    QSaveFile output(options.output);
    if (!output.open(QIODevice::WriteOnly)) {
        Say(QStringLiteral("cannot write the report %1: %2")
                .arg(options.output, output.errorString()));
        return 1;
    }
    // The chart is drawn without a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QApplication application(argc, argv);
    // Drawn in memory first: the PDF writer does not notice a write that the disk or a file-size
    // limit cut short, and would leave a cut-off report under the report's name.
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    WriteCuringReport({.recordName = QFileInfo(path).fileName(),
                       .pour = options.pour,
                       .maturity = settings.maturity,
                       .summary = summary,
                       .curve = std::move(curve),
                       .version = QStringLiteral(OVLADANI_VERSION),
                       .made = QDateTime::currentDateTime()},
                      pdf);
    const auto fail = [&output](const QString& line) {
        output.cancelWriting();
        output.commit();
        Say(line);
        return 1;
    };
    // Something may have taken the output's name while the report was drawn.
    if (const auto refusal = OutputRefusal(options.output)) return fail(*refusal);
    const qint64 written = output.write(pdf.data());
    if (written != pdf.data().size() || !output.flush() || output.error() != QFileDevice::NoError) {
        // A short write need not come with an error of the file's: then the count says it.
        const QString reason = output.error() != QFileDevice::NoError
                                   ? output.errorString()
                                   : QStringLiteral("only %1 of %2 bytes could be written")
                                         .arg(written)
                                         .arg(pdf.data().size());
        return fail(QStringLiteral("cannot write the report %1: %2").arg(options.output, reason));
    }
    if (!output.commit()) {
        Say(QStringLiteral("cannot write the report %1: %2")
                .arg(options.output, output.errorString()));
        return 1;
    }
    std::fputs((SummaryLines(summary).join(u'\n') + u'\n').toLocal8Bit().constData(), stdout);
    return 0;
}

// Beside the window on its right where the screen has room, else on its left, and inside the
// screen in any case.
void PlaceBeside(QWidget& chart, const QWidget& window) {
    const QRect beside = window.frameGeometry();
    const QScreen* screen = window.screen();
    const QRect room = screen ? screen->availableGeometry() : QRect(beside.topLeft(), chart.size());
    constexpr int Spacing = 8;
    int x = beside.right() + 1 + Spacing;
    if (x + chart.width() > room.right() + 1) x = beside.left() - Spacing - chart.width();
    x = std::clamp(x, room.left(), std::max(room.left(), room.right() + 1 - chart.width()));
    const int y = std::clamp(beside.top(), room.top(),
                             std::max(room.top(), room.bottom() + 1 - chart.height()));
    chart.move(x, y);
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit then fails the write that passes it, which the record and the report
    // handle, instead of ending the program with the line half written.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication::setApplicationName(QStringLiteral("ovladani"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OVLADANI_VERSION));

    std::optional<Options> options;
    std::optional<ReadingsLog> log;
    {
        // The options, the port listing and the log need no display: they are settled before
        // the window's application connects to one, so that they work on any terminal.
        const QCoreApplication core(argc, argv);
        const ParsedOptions parsed = ParseOptions(QCoreApplication::arguments());
        if (const int* status = std::get_if<int>(&parsed)) return *status;
        options = std::get<Options>(parsed);
        if (options->listPorts) {
            std::fputs(PortListing(WithAccess(WithStableNames(AvailablePorts())))
                           .toLocal8Bit()
                           .constData(),
                       stdout);
            return 0;
        }
        if (options->log) {
            QString error;
            log = ReadingsLog::Open(*options->log, &error);
            if (!log) {
                std::fprintf(stderr, "ovladani: cannot write the log %s: %s\n",
                             options->log->toLocal8Bit().constData(),
                             error.toLocal8Bit().constData());
                return 1;
            }
        }
    }
    if (options->report) return RunReport(*options, argc, argv);
    QApplication application(argc, argv);
    // Lets the desktop match the window with its menu entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("ovladani"));

    std::unique_ptr<SimulatedController> simulated;
    std::optional<QString> port = options->port;
    if (options->simulate) {
        try {
            simulated = std::make_unique<SimulatedController>();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "ovladani: %s\n", error.what());
            return 1;
        }
        StartSite(*simulated, options->play);
        port = QString::fromStdString(simulated->SlavePath());
    }
    ftdi::InstallDriver(std::make_shared<SerialDriver>(port));

    WindowNotices notices;
    InstallNotices(notices);
    TForm1 Form1(WindowEnvironment{.notices = notices});
    notices.SetOwner(&Form1);

    // Every stored reading goes to each receiver on its own: a record that cannot be written
    // does not keep a reading from the chart.
    std::optional<RecordWriter> record;
    if (log) {
        record.emplace(std::move(*log), notices);
        QObject::connect(&Form1, &TForm1::ReadingStored,
                         [&record](const StoredReading& reading) { record->Take(reading); });
    }
    std::unique_ptr<CuringChartWindow> chart;
    // With a calibration the chart shows the strength the record has reached so far.
    std::optional<CuringSummaryBuilder> maturing;
    if (options->chart) {
        chart = std::make_unique<CuringChartWindow>();
        // Closing the chart leaves the operator window running; closing that ends both.
        chart->setAttribute(Qt::WA_QuitOnClose, false);
        chart->ShowLimits(options->pour.limits);
        if (options->pour.strength) maturing.emplace(SummarySettingsOf(options->pour));
    }
    // Alarms go to the record after the reading that raised them, to the desktop, and to the
    // chart window's alarm line; never to a box.
    AlarmWatch alarms(options->pour.limits);
    // The broker has the readings and alarms too; its state shows under the chart.
    std::unique_ptr<BrokerPublisher> publisher;
    if (options->broker) {
        publisher = std::make_unique<BrokerPublisher>(*options->broker);
        if (chart)
            QObject::connect(publisher.get(), &BrokerPublisher::StateChanged, chart.get(),
                             &CuringChartWindow::ShowBrokerState);
    }
    // The record, read once: the alarms it left raised, what the broker has not acknowledged,
    // and the chart's history before any new reading.
    if (options->log) {
        CurveColumns history;
        CuringRecordReader::Take drawn;
        if (chart)
            drawn = [&history, &maturing](const CuringRecord& earlier) {
                history.Add(earlier);
                if (maturing) maturing->Add(earlier);
            };
        const auto reading =
            ReadRecordAtStart(*options->log, record ? record->End() : std::optional<qint64>(),
                              {.alarms = &alarms, .publisher = publisher.get(), .history = drawn});
        if (const QString* error = std::get_if<QString>(&reading))
            Say(QStringLiteral("cannot read the record %1: %2").arg(*options->log, *error));
        else if (chart)
            SaySkipped(*options->log, std::get<RecordReading>(reading),
                       QStringLiteral("not drawn"));
        if (chart) chart->Curve().Load(std::move(history));
    }
    if (chart) {
        const auto showStrength = [&maturing, window = chart.get()] {
            if (!maturing) return;
            const CuringSummary summary = maturing->Result(0);
            const CurveColumns& columns = window->Curve().Columns();
            if (summary.strength && !columns.Empty())
                window->ShowStrength(*summary.strength, columns.EarliestMsecs(),
                                     columns.LatestMsecs());
        };
        showStrength();
        QObject::connect(
            &Form1, &TForm1::ReadingStored,
            [&maturing, showStrength, curve = &chart->Curve()](const StoredReading& reading) {
                const CuringRecord record = RecordOf(reading);
                curve->Add(record);
                if (maturing) maturing->Add(record);
                showStrength();
            });
    }
    DesktopNotifications desktop;
    if (publisher) {
        publisher->TakeRaised(alarms.Raised());
        publisher->Start();
    }
    const auto alarmsChanged = [&](const std::vector<AlarmChange>& changes) {
        for (const AlarmChange& change : changes) {
            if (record)
                record->TakeAlarm(change.time, AlarmName(change.id), change.raised, change.moment);
            const AlarmNotice notice =
                OperatorNotice(change, options->pour.limits, options->pour.name);
            desktop.Show(AlarmName(change.id), notice.title, notice.text, change.raised);
        }
        if (publisher)
            publisher->TakeAlarms(changes, alarms.Raised(),
                                  record ? record->End() : std::optional<qint64>());
        if (chart && !changes.empty()) chart->ShowAlarms(RaisedAlarmsLine(alarms.Raised()));
    };
    QObject::connect(&Form1, &TForm1::ReadingStored, [&](const StoredReading& reading) {
        if (publisher)
            publisher->TakeReading(reading, record ? record->End() : std::optional<qint64>());
        alarmsChanged(alarms.Take(reading));
    });
    QObject::connect(&Form1, &TForm1::PollFailed,
                     [&](const QDateTime& when) { alarmsChanged(alarms.PollFailed(when)); });
    QObject::connect(&Form1, &TForm1::SettingsSent,
                     [&](const ControllerSettings& settings) { alarms.SettingsSent(settings); });
    if (chart) chart->ShowAlarms(RaisedAlarmsLine(alarms.Raised()));
    Form1.show();
    if (chart) {
        PlaceBeside(*chart, Form1);
        chart->show();
    }
    const int status = QApplication::exec();
    UninstallNotices();
    return status;
}
