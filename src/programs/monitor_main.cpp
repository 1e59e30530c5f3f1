// SPDX-License-Identifier: GPL-3.0-or-later

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <variant>

#include "broker/broker_forget.h"
#include "controller/protocol.h"
#include "curing/pour_file.h"
#include "curing/readings_log.h"
#include "link/driver.h"
#include "link/serial_driver.h"
#include "monitor/monitor_loop.h"
#include "plan/pour_plan.h"
#include "plan/tariff.h"
#include "pour/alarm_notices.h"
#include "pour/pour_session.h"
#include "programs/command_line.h"
#include "programs/stop_signals.h"

namespace {

// Runs the monitor as a lasting service or as one of two commands that print and end. main turns
// the arguments into Options and takes one path: Forget clears a pour from the broker, PrintPlan
// prints its heating plan, or the record, the serial driver, MonitorLoop and PourSession are set
// up and the event loop runs. While it watches, stored readings and failed polls go from the loop
// to the session by signals, and the session hands its own line work back through RunOnLine. Log
// lines go to stderr through Say, which leaves stdout to what the two commands print.
void Say(const QString& line) {
    std::fprintf(stderr, "ovladani-monitor: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// The record's troubles in the service's log, in its language.
class LoggedRecordTrouble final : public RecordTrouble {
  public:
    void Replaced(const QString& path) override {
        Say(QStringLiteral("the record %1 was deleted, replaced or cut short; going on in a new "
                           "file of that name")
                .arg(path));
    }
    void CannotWrite(const QString& path, const QString& reason) override {
        Say(QStringLiteral("cannot write the record %1: %2").arg(path, reason));
    }
};

// What main chooses its path by: forget first, then a set planAt, else watching. With forget the
// record stays empty, as that path needs none.
struct Options {
    Pour pour;
    QString record;
    std::optional<BrokerConnection> broker;
    bool forget = false;
    bool force = false;               // --forget a pour that is online
    std::optional<QDateTime> planAt;  // --plan: print the plan at this moment and end
};

using ParsedOptions = std::variant<Options, int>;

// Gives the options, or the status to end with once the message is out. The checks run from the
// shared options to the monitor's own, and the first fault ends them.
ParsedOptions ParseOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Watches a pour without a window: polls the concrete-heating controller, "
                       "keeps the curing record and raises the alarms, until SIGTERM."));
    SharedOptions shared(Program::Monitor);
    shared.AddTo(parser);
    const QCommandLineOption forget(
        QStringLiteral("forget"),
        QStringLiteral("Clear the finished pour's retained messages and discovery entries on the "
                       "broker, say what was cleared, and end."));
    parser.addOption(forget);
    // Without this, Settle would demand a record from --forget and refuse it where neither the
    // pour file, --log nor the state folder names one.
    shared.KeepNoRecordWith(forget);
    const QCommandLineOption force(
        QStringLiteral("force"),
        QStringLiteral("With --forget: forget the pour even though its availability says online "
                       "(its monitor or a window runs)."));
    parser.addOption(force);
    const QCommandLineOption plan(
        QStringLiteral("plan"),
        QStringLiteral("Print the pour's heating plan from its record as one JSON object, and "
                       "end."));
    parser.addOption(plan);
    const QCommandLineOption now(
        QStringLiteral("now"),
        QStringLiteral("With --plan: plan as at this moment (ISO 8601 with its offset), from the "
                       "record's lines up to it."),
        QStringLiteral("TIME"));
    parser.addOption(now);
    const QCommandLineOption period(
        QStringLiteral("period"),
        QStringLiteral("Seconds between polls (5 to 3600), over the pour file's."),
        QStringLiteral("S"));
    parser.addOption(period);
    // The monitor's own options are all added by now; parsing any earlier would refuse them as
    // unknown.
    auto settled = shared.ParseAndSettle(parser, arguments);
    if (const int* status = std::get_if<int>(&settled)) return *status;
    ProgramSetup& setup = std::get<ProgramSetup>(settled);
    // Handled before the record is touched: with --forget, setup.record is empty and must not be
    // dereferenced.
    if (parser.isSet(forget)) {
        if (!setup.broker) {
            SayUsageError(
                QStringLiteral("--forget needs the broker: --mqtt URL or [mqtt] url in "
                               "the pour file."));
            return 2;
        }
        return Options{.pour = std::move(setup.pour),
                       .broker = std::move(setup.broker),
                       .forget = true,
                       .force = parser.isSet(force)};
    }
    // Reached only without --forget, so --force has nothing to act on.
    if (parser.isSet(force)) {
        SayUsageError(QStringLiteral("--force goes with --forget."));
        return 2;
    }
    // The record holds a value here: for a monitor without --forget, Settle either fills it or
    // returns an error, which has ended the function above.
    Options options{std::move(setup.pour), std::move(*setup.record), std::move(setup.broker)};
    if (parser.isSet(now) && !parser.isSet(plan)) {
        SayUsageError(QStringLiteral("--now goes with --plan."));
        return 2;
    }
    if (parser.isSet(plan)) {
        if (!options.pour.plan) {
            SayUsageError(QStringLiteral("--plan needs a pour file with [plan]: --config FILE."));
            return 2;
        }
        // The present moment is the default, and --now replaces it below. Setting planAt at all is
        // also what sends main to PrintPlan.
        options.planAt = QDateTime::currentDateTime();
        if (parser.isSet(now)) {
            const std::optional<QDateTime> at = MomentWithOffset(parser.value(now));
            if (!at) {
                SayUsageError(QStringLiteral("--now takes a time with its offset, such as "
                                             "2026-12-15T22:00:00+01:00, not '%1'.")
                                  .arg(parser.value(now)));
                return 2;
            }
            options.planAt = *at;
        }
    }
    if (parser.isSet(period)) {
        bool isNumber = false;
        const int seconds = parser.value(period).toInt(&isNumber);
        // Both bounds are allowed values. toInt takes the whole text or fails, so 60 passes while
        // 60s and 7.5 are refused.
        if (!isNumber || seconds < ShortestPeriod.count() || seconds > LongestPeriod.count()) {
            SayUsageError(QStringLiteral("--period takes 5 to 3600 seconds, not '%1'.")
                              .arg(parser.value(period)));
            return 2;
        }
        options.pour.period = std::chrono::seconds(seconds);
    }
    return options;
}

// Each arg call fills the lowest markers still open, so the calls must keep the order of the text:
// name and port take %1 and %2, the period %3, the record %4, then the three limits.
QString StartLine(const Options& options) {
    const PourLimits& limits = options.pour.limits;
    return QStringLiteral(
               "watching pour %1 on %2 every %3 s, record %4, concrete %5 to %6 °C, "
               "cooling at most %7 °C/h")
        .arg(options.pour.name,
             options.pour.port.value_or(QStringLiteral("the first FTDI converter")))
        .arg(options.pour.period.count())
        .arg(options.record)
        .arg(limits.minConcrete)
        .arg(limits.maxConcrete)
        .arg(limits.maxCoolingPerHour);
}

// What --forget says: on stdout, as a command prints what it was asked for; a topic it could
// not clear is named on stderr, and ends it with status 1.
int Forget(const BrokerConnection& broker, bool force) {
    const auto outcome = ForgetPour(broker, force);
    // An error here means that there is no list of topics to show, so it is said alone and ends
    // with 1.
    if (const QString* error = std::get_if<QString>(&outcome)) {
        Say(*error);
        return 1;
    }
    const ForgottenPour& forgotten = std::get<ForgottenPour>(outcome);
    QTextStream out(stdout);
    // When the broker does not let the user read, the cleared topics cannot be called messages, as
    // some may have held none. A connection without a user is named as anyone.
    if (!forgotten.readable) {
        out << QStringLiteral(
                   "cleared the %1 topics pour %2 retains on %3; which held a message "
                   "is unknown: the broker does not let %4 read them")
                   .arg(forgotten.cleared.size())
                   .arg(broker.pourName, broker.host,
                        broker.user.value_or(QStringLiteral("anyone")))
            << '\n';
    } else if (forgotten.cleared.empty() && forgotten.refused.empty()) {
        out << QStringLiteral("nothing of pour %1 was retained on %2")
                   .arg(broker.pourName, broker.host)
            << '\n';
    } else {
        out << QStringLiteral("cleared %1 retained messages of pour %2 on %3")
                   .arg(forgotten.cleared.size())
                   .arg(broker.pourName, broker.host)
            << '\n';
    }
    for (const QString& topic : forgotten.cleared) out << "  " << topic << '\n';
    // Flushed before the refusals go to stderr, so that the cleared topics come first where both
    // streams share a terminal.
    out.flush();
    for (const auto& [topic, reason] : forgotten.refused)
        Say(QStringLiteral("the broker refuses to clear %1: %2").arg(topic, reason));
    // One refused topic is enough for status 1, even if the others were cleared.
    return forgotten.refused.empty() ? 0 : 1;
}

// What --plan says: the plan on stdout, as a command prints what it was asked for.
int PrintPlan(const Options& options) {
    // The forecast and the tariff are each optional. One the pour file does not name stays empty
    // and reaches PlanPour as a null pointer; one that is named but cannot be read ends the
    // command with 2.
    std::optional<AirForecast> forecast;
    if (options.pour.plan->forecast) {
        auto read = AirForecast::Read(*options.pour.plan->forecast);
        if (const QString* error = std::get_if<QString>(&read)) {
            Say(QStringLiteral("cannot read the forecast %1").arg(*error));
            return 2;
        }
        forecast = std::get<AirForecast>(std::move(read));
    }
    std::optional<Tariff> tariff;
    if (options.pour.plan->tariff) {
        auto read = Tariff::Of(*options.pour.plan->tariff);
        if (const QString* error = std::get_if<QString>(&read)) {
            Say(QStringLiteral("cannot read the prices %1").arg(*error));
            return 2;
        }
        tariff = std::get<Tariff>(std::move(read));
    }
    // planAt is set on the way here, and ParseOptions has refused --plan for a pour without a
    // plan, so the dereferences of both hold.
    const auto plan = PlanPour(options.pour, options.record, *options.planAt,
                               forecast ? &*forecast : nullptr, tariff ? &*tariff : nullptr);
    if (const QString* error = std::get_if<QString>(&plan)) {
        Say(*error);
        return 2;
    }
    // The stream is a temporary and writes its buffer out when the statement ends. The compact
    // form keeps the object on one line.
    QTextStream(stdout)
        << QJsonDocument(PlanJson(std::get<PourPlan>(plan))).toJson(QJsonDocument::Compact) << '\n';
    return 0;
}

}  // namespace

// Status 2 means that the options, the pour file or the plan's input must be changed; 1 means a
// failure while running, which may pass. Objects are declared so that what others refer to is
// destroyed last.
int main(int argc, char** argv) {
    // They end the loop between two exchanges.
    StopSignals stops;
    // A file-size limit fails the record's write, which the record handles.
    std::signal(SIGXFSZ, SIG_IGN);

    QCoreApplication application(argc, argv);
    // Name and version are set before ParseOptions, since usage errors and --version print them.
    QCoreApplication::setApplicationName(QStringLiteral("ovladani-monitor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OVLADANI_VERSION));
    const ParsedOptions parsed = ParseOptions(QCoreApplication::arguments());
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const Options& options = std::get<Options>(parsed);
    // Both commands return before the record is opened for writing and the serial driver is
    // installed.
    if (options.forget) return Forget(*options.broker, options.force);
    if (options.planAt) return PrintPlan(options);

    QString error;
    bool mistake = false;
    // On failure error holds the reason, and mistake tells a wrong configuration from a disk
    // fault, which decides the status below.
    std::optional<ReadingsLog> log =
        ReadingsLog::Open(options.record, &error, ReadingsLog::DiskSync, &mistake);
    if (!log) {
        Say(QStringLiteral("cannot write the record %1: %2").arg(options.record, error));
        // A mistake in the configuration: the service manager must not start it again and again.
        // A full or read-only disk may mend, and a restart then tries again.
        return mistake ? 2 : 1;
    }
    ftdi::InstallDriver(std::make_shared<SerialDriver>(options.pour.port));

    // trouble and loop are declared before the session, which is given both, so they are destroyed
    // after it.
    LoggedRecordTrouble trouble;
    MonitorLoop loop({.period = options.pour.period}, Say);
    // The broker's state goes to the ovladani.broker category on stderr.
    PourSession session(
        {.pour = options.pour,
         .record = std::move(log),
         .broker = options.broker,
         .runOnLine =
             [&loop](LineWork work) {
                 loop.RunOnLine(std::move(work));
             }},
        {.say = Say, .recordTrouble = trouble, .alarm = [](const AlarmChange& change) {
             Say(AlarmLogLine(change));
         }});
    // Comes before the signals are connected and the alarms listed, so the session knows the
    // record's past before it takes the first new reading.
    session.ReadRecord();
    QObject::connect(&loop, &MonitorLoop::ReadingStored,
                     [&session](const StoredReading& reading) { session.TakeReading(reading); });
    QObject::connect(&loop, &MonitorLoop::PollFailed,
                     [&session](const QDateTime& when) { session.PollFailed(when); });

    // quit is handed to Stop as its callback and not called at once, so the event loop keeps
    // running until the monitor loop has stopped.
    if (const auto why = stops.Take([&loop] { loop.Stop([] { QCoreApplication::quit(); }); })) {
        Say(QStringLiteral("cannot take the stop signals: %1").arg(*why));
        return 1;
    }

    Say(StartLine(options));
    // Alarms already raised at the start are logged with the time they began, as they would
    // otherwise show up only at their next change.
    for (const auto& [id, since] : session.Alarms().Raised())
        Say(QStringLiteral("alarm %1 (%2) raised since %3")
                .arg(AlarmName(id), AlarmCause(id), RecordTime(since)));
    // The session starts before the loop, so it is running when the first poll reports.
    session.Start();
    loop.Start();
    const int status = QCoreApplication::exec();
    Say(QStringLiteral("stopped"));
    return status;
}
