// SPDX-License-Identifier: GPL-3.0-or-later
#include "programs/command_line.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

namespace {

// Turns a program's arguments and its pour file into one ProgramSetup, or into the status to end
// with. ParseAndSettle runs the whole path: ParseOrEnd parses and deals with --help, --version and
// stray words, then Settle lays the options over the pour file, resolves the broker and chooses
// the record. AddTo must have put the shared options into the same parser first, since Settle asks
// that parser about them. Settle hands a fault up as text, and ParseAndSettle says it and makes it
// status 2. The Program value decides the help of --log, the publisher kind and whether a record
// is compulsory.
QCommandLineOption LogOption(Program program) {
    return {QStringLiteral("log"),
            program == Program::Window
                ? QStringLiteral("Append every status read, poll and alarm to this CSV curing "
                                 "record.")
                : QStringLiteral("The CSV curing record, over the pour file's."),
            QStringLiteral("FILE")};
}

// What ends a program before it starts: a usage error, --help and --version, or a word that is
// no option. Nothing when the program goes on.
std::optional<int> ParseOrEnd(QCommandLineParser& parser, const QStringList& arguments) {
    // Both options are added before parse, which would otherwise refuse --help and --version as
    // unknown.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // parse only reports a failure, where process would end the program itself; so the error is
    // said in this program's form and the caller gets the status.
    if (!parser.parse(arguments)) {
        SayUsageError(parser.errorText());
        return 2;
    }
    // Asked before the stray words and before Settle reads the pour file, so --help answers even
    // when those are wrong.
    if (parser.isSet(help)) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", QCoreApplication::applicationName().toLocal8Bit().constData(),
                    QCoreApplication::applicationVersion().toLocal8Bit().constData());
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        SayUsageError(QStringLiteral("Unexpected argument '%1'.")
                          .arg(parser.positionalArguments().constFirst()));
        return 2;
    }
    return std::nullopt;
}

}  // namespace

// The last string of an option is its value's name; having one makes the parser demand a value, so
// a bare --port at the end is a usage error.
SharedOptions::SharedOptions(Program program)
    : program_(program),
      config_(QStringLiteral("config"),
              QStringLiteral("The pour file (TOML): the pour's name, limits, port, record and "
                             "broker."),
              QStringLiteral("FILE")),
      name_(QStringLiteral("name"), QStringLiteral("The pour's name, over the pour file's."),
            QStringLiteral("NAME")),
      mqtt_(QStringLiteral("mqtt"),
            QStringLiteral("Publish the readings and alarms to this MQTT broker "
                           "(mqtt://HOST[:PORT] or mqtts://HOST[:PORT]), over the pour file's; "
                           "the password comes from [mqtt] password_file or "
                           "OVLADANI_MQTT_PASSWORD."),
            QStringLiteral("URL")),
      mqttUser_(QStringLiteral("mqtt-user"),
                QStringLiteral("The broker's user, over the pour file's; the password still comes "
                               "only from [mqtt] password_file or OVLADANI_MQTT_PASSWORD."),
                QStringLiteral("NAME")),
      port_(QStringLiteral("port"),
            QStringLiteral("The serial device, over the pour file's; without either, the first "
                           "FTDI converter."),
            QStringLiteral("PATH")),
      log_(LogOption(program)) {}

void SharedOptions::AddTo(QCommandLineParser& parser) const {
    parser.addOptions({config_, name_, mqtt_, mqttUser_, port_, log_});
}

std::variant<ProgramSetup, QString> SharedOptions::Settle(
    const QCommandLineParser& parser, const QProcessEnvironment& environment) const {
    // Keeps an absent option apart from an empty one: no --name gives nullopt, --name "" gives an
    // empty string.
    const auto valueOf = [&parser](const QCommandLineOption& option) {
        return parser.isSet(option) ? std::optional(parser.value(option)) : std::nullopt;
    };
    auto pour = CommandLinePour(valueOf(config_), valueOf(name_), valueOf(mqtt_));
    if (QString* error = std::get_if<QString>(&pour)) return std::move(*error);
    ProgramSetup setup{std::get<Pour>(std::move(pour)), std::nullopt, std::nullopt};
    if (parser.isSet(port_)) setup.pour.port = parser.value(port_);
    // The broker may come from --mqtt or the pour file, so this waits for CommandLinePour; it
    // precedes ResolveBroker, which must see the new user.
    if (parser.isSet(mqttUser_)) {
        if (!setup.pour.broker)
            return QStringLiteral("--mqtt-user goes with --mqtt or [mqtt] url.");
        if (parser.value(mqttUser_).isEmpty())
            return QStringLiteral("--mqtt-user takes the broker's user name, not an empty one.");
        setup.pour.broker->user = parser.value(mqttUser_);
    }
    if (setup.pour.broker) {
        auto broker = ResolveBroker(
            *setup.pour.broker, setup.pour.name,
            program_ == Program::Window ? Publisher::Window : Publisher::Monitor, environment);
        if (QString* error = std::get_if<QString>(&broker)) return std::move(*error);
        setup.broker = std::get<BrokerConnection>(std::move(broker));
    }
    // The broker is settled by now, but the record stays empty, even if --log was given too.
    if (noRecord_ && parser.isSet(*noRecord_)) return setup;
    // --log wins, then the pour file's record, then the state folder. The last two are for the
    // monitor only: a window without --log leaves the record empty.
    if (parser.isSet(log_)) {
        setup.record = parser.value(log_);
    } else if (program_ == Program::Monitor) {
        if (setup.pour.record) {
            setup.record = setup.pour.record;
        } else {
            // systemd's StateDirectory= hands its folders over in this variable.
            const QString state =
                environment.value(QStringLiteral("STATE_DIRECTORY")).section(u':', 0, 0);
            // The variable may list several folders parted by colons and the first is taken:
            // /var/lib/a:/var/lib/b gives /var/lib/a. An unset variable ends here as empty.
            if (state.isEmpty())
                return QStringLiteral(
                    "no record: give [monitor] record in the pour file or --log FILE.");
            // With the folder /var/lib/a and a pour named north, the record is
            // /var/lib/a/north.csv.
            setup.record = QDir(state).filePath(setup.pour.name + QStringLiteral(".csv"));
        }
    }
    return setup;
}

std::variant<ProgramSetup, int> SharedOptions::ParseAndSettle(QCommandLineParser& parser,
                                                              const QStringList& arguments) const {
    // The test is whether a status is there, not its value, so the 0 of --help ends the program as
    // well.
    if (const auto end = ParseOrEnd(parser, arguments)) return *end;
    auto settled = Settle(parser);
    if (QString* error = std::get_if<QString>(&settled)) {
        SayUsageError(*error);
        return 2;
    }
    return std::get<ProgramSetup>(std::move(settled));
}

void SayUsageError(const QString& line) {
    // The line is an argument and not the format, so a percent sign in a user's word prints as it
    // is.
    std::fprintf(stderr, "%s: %s\n", QCoreApplication::applicationName().toLocal8Bit().constData(),
                 line.toLocal8Bit().constData());
    std::fflush(stderr);
}
