// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QCommandLineParser>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <variant>

#include "link/driver.h"
#include "link/port_listing.h"
#include "link/serial_driver.h"
#include "pokus1.h"
#include "sim/site.h"
#include "window_notices.h"

namespace {

struct Options {
    std::optional<QString> port;
    std::optional<QString> log;
    bool simulate = false;
    bool listPorts = false;
};

// The options QGuiApplication and QApplication take for themselves: the parser must let them
// pass, the application then acts on them.
struct QtOption {
    const char* name;
    bool takesValue;
};
constexpr std::array<QtOption, 22> QtStandardOptions{{
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"geometry", true},
    {"qwindowtitle", true},    {"title", true},
    {"qwindowicon", true},     {"icon", true},
    {"display", true},         {"name", true},
    {"session", true},         {"style", true},
    {"stylesheet", true},      {"qmljsdebugger", true},
    {"reverse", false},        {"testability", false},
    {"widgetcount", false},    {"nograb", false},
    {"dograb", false},         {"sync", false},
}};

// What the command line asked for: options to run with, or an end with this status.
using ParsedOptions = std::variant<Options, int>;

// Usage errors say so in one line on stderr and end with status 2; --help and --version end
// with 0, as in any Qt program.
ParsedOptions ParseOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Operator program for the concrete-heating controller."));
    // Qt's own options are words after one dash (-platform offscreen).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Use this serial device instead of the first FTDI converter."),
        QStringLiteral("PATH"));
    const QCommandLineOption simulate(
        QStringLiteral("simulate"),
        QStringLiteral("Talk to a simulated controller inside the program; no hardware needed."));
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Append every status read and every poll to this CSV file."),
        QStringLiteral("FILE"));
    const QCommandLineOption listPorts(
        QStringLiteral("list-ports"),
        QStringLiteral("List the serial ports, mark the one used without --port, say whether "
                       "this user may open each, and exit."));
    parser.addOption(port);
    parser.addOption(simulate);
    parser.addOption(log);
    parser.addOption(listPorts);
    for (const QtOption& qt : QtStandardOptions) {
        QCommandLineOption passed(QString::fromLatin1(qt.name));
        if (qt.takesValue) passed.setValueName(QStringLiteral("value"));
        passed.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(passed);
    }

    const auto usageError = [](const QString& text) {
        std::fprintf(stderr, "ovladani: %s\n", text.toLocal8Bit().constData());
        return ParsedOptions{2};
    };
    if (!parser.parse(arguments)) return usageError(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return ParsedOptions{0};
    }
    if (parser.isSet(version)) {
        std::printf("ovladani %s\n", OVLADANI_VERSION);
        return ParsedOptions{0};
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("Unexpected argument '%1'.")
                              .arg(parser.positionalArguments().constFirst()));

    Options options;
    options.simulate = parser.isSet(simulate);
    options.listPorts = parser.isSet(listPorts);
    if (parser.isSet(port)) options.port = parser.value(port);
    if (parser.isSet(log)) options.log = parser.value(log);
    if (options.simulate && options.port)
        return usageError(QStringLiteral("--port and --simulate exclude each other."));
    return options;
}

}  // namespace

int main(int argc, char** argv) {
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
        StartSite(*simulated);
        port = QString::fromStdString(simulated->SlavePath());
    }
    ftdi::InstallDriver(std::make_shared<SerialDriver>(port));

    WindowNotices notices;
    InstallNotices(notices);
    WindowEnvironment environment{.notices = notices};
    environment.log = std::move(log);
    TForm1 Form1(std::move(environment));
    Form1.show();
    const int status = QApplication::exec();
    UninstallNotices();
    return status;
}
