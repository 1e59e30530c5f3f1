// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/stat.h>

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <variant>

#include "broker/broker_connection.h"
#include "curing/curing_record.h"
#include "curing/curing_summary.h"
#include "curing/pour_file.h"
#include "link/port_listing.h"
#include "plan/tariff.h"
#include "programs/command_line.h"
#include "programs/program_lines.h"
#include "programs/window_program.h"
#include "report/curing_report.h"
#include "sim/site.h"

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
    bool judgesAlarms = false;  // with a pour file
    WindowLanguage language = WindowLanguage::Czech;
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
                       "silence; or winter-week, a winter pour for the heating plan."),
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
    const QCommandLineOption language(
        QStringLiteral("language"),
        QStringLiteral("The window's language: cs (the default) or en; over the pour file's."),
        QStringLiteral("LANG"));
    parser.addOptions({simulate, play, listPorts, chart, report, output, datum, language});
    for (const QtOption& qt : QtStandardOptions) {
        QCommandLineOption passed(QString::fromLatin1(qt.name));
        if (qt.takesValue) passed.setValueName(QStringLiteral("value"));
        passed.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(passed);
    }
    auto settled = shared.ParseAndSettle(parser, arguments);
    if (const int* status = std::get_if<int>(&settled)) return *status;
    ProgramSetup& setup = std::get<ProgramSetup>(settled);
    const auto usageError = [](const QString& text) {
        SayUsageError(text);
        return ParsedOptions{2};
    };
    const bool portGiven = parser.isSet(QStringLiteral("port"));
    Options options;
    options.pour = std::move(setup.pour);
    options.broker = std::move(setup.broker);
    options.log = std::move(setup.record);
    options.judgesAlarms = parser.isSet(QStringLiteral("config"));
    options.simulate = parser.isSet(simulate);
    options.listPorts = parser.isSet(listPorts);
    // The simulated controller stands in for the pour file's port.
    if (!options.simulate) options.port = options.pour.port;
    options.chart = parser.isSet(chart);
    options.language = options.pour.language.value_or(WindowLanguage::Czech);
    if (parser.isSet(language)) {
        const auto chosen = WindowLanguageNamed(parser.value(language));
        if (!chosen)
            return usageError(
                QStringLiteral("--language takes cs or en, not '%1'.").arg(parser.value(language)));
        options.language = *chosen;
    }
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
    // With a tariff the summary gives the heating's cost; prices that cannot be read leave it out.
    if (options.pour.plan && options.pour.plan->tariff) {
        std::variant<Tariff, QString> tariff = Tariff::Of(*options.pour.plan->tariff);
        if (const QString* why = std::get_if<QString>(&tariff))
            Say(QStringLiteral("cannot read the prices %1; the report gives no cost").arg(*why));
        else
            settings.price = [prices = std::get<Tariff>(std::move(tariff))](qint64 msecs,
                                                                            int offset) {
                return prices.At(msecs, offset);
            };
    }
    CuringSummaryBuilder summarizing(settings);
    CurveColumns curve;
    std::vector<std::pair<qint64, double>> siteAir;
    QString error;
    QByteArray sha256;
    CuringRecordReader reader(
        [&](const CuringRecord& record) {
            summarizing.Add(record);
            curve.Add(record);
        },
        [&](const AlarmLine& alarm) { summarizing.AddAlarm(alarm); });
    reader.OnAir(
        [&siteAir](qint64 msecs, double celsius) { siteAir.emplace_back(msecs, celsius); });
    const std::optional<RecordReading> reading = ReadCuringRecord(path, reader, &error, &sha256)
                                                     ? std::optional(reader.Reading())
                                                     : std::nullopt;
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
    summary.readingsDropped = reading->readingsDropped;
    summary.acts = reading->acts;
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
                       .siteAir = std::move(siteAir),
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
            bool mistake = false;
            log = ReadingsLog::Open(*options->log, &error, ReadingsLog::DiskSync, &mistake);
            if (!log) {
                Say(QStringLiteral("cannot write the log %1: %2").arg(*options->log, error));
                // A path that cannot be a record is a usage error; a full disk may mend.
                return mistake ? 2 : 1;
            }
        }
    }
    if (options->report) return RunReport(*options, argc, argv);
    QApplication application(argc, argv);
    // Lets the desktop match the window with its menu entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("ovladani"));
    std::unique_ptr<WindowProgram> program;
    try {
        program = std::make_unique<WindowProgram>(
            WindowProgramSetup{.pour = options->pour,
                               .port = options->port,
                               .simulate = options->simulate,
                               .play = options->play,
                               .chart = options->chart,
                               .broker = options->broker,
                               .logPath = options->log,
                               .judgesAlarms = options->judgesAlarms,
                               .language = options->language},
            std::move(log));
    } catch (const std::exception& error) {
        Say(QString::fromLocal8Bit(error.what()));
        return 1;
    }
    program->Show();
    return QApplication::exec();
}
