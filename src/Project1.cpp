#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <memory>
#include <optional>

#include "link/driver.h"
#include "link/port_listing.h"
#include "link/serial_driver.h"
#include "pokus1.h"
#include "sim/simulator.h"
#include "window_notices.h"

namespace {

struct Options {
    std::optional<QString> port;
    std::optional<QString> log;
    bool simulate = false;
    bool listPorts = false;
};

// The simulated concrete's clock runs an hour a minute, so that a few minutes of polling show a
// curing curve.
constexpr double SimulatedTimeSpeed = 60;

// Reads the options; on a mistake it says so on stderr and the program ends with status 2.
std::optional<Options> ParseOptions(const QCoreApplication& application) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Operator program for the concrete-heating controller."));
    parser.addHelpOption();
    parser.addVersionOption();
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
        QStringLiteral("List the serial ports, mark the one used without --port, and exit."));
    parser.addOption(port);
    parser.addOption(simulate);
    parser.addOption(log);
    parser.addOption(listPorts);
    parser.process(application);

    Options options;
    options.simulate = parser.isSet(simulate);
    options.listPorts = parser.isSet(listPorts);
    if (parser.isSet(port)) options.port = parser.value(port);
    if (parser.isSet(log)) options.log = parser.value(log);
    if (options.simulate && options.port) {
        std::fputs("ovladani: --port and --simulate exclude each other\n", stderr);
        return std::nullopt;
    }
    return options;
}

// Settings a site might start from, and concrete a little warmer than the winter air.
void Prime(SimulatedController& controller) {
    controller.SetSettings({50, 20, 1, 5, 2, 3});
    controller.StartModel(ConcreteModel(8.0, 3.5), SimulatedTimeSpeed);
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
        options = ParseOptions(core);
        if (!options) return 2;
        if (options->listPorts) {
            std::fputs(PortListing(WithStableNames(AvailablePorts())).toLocal8Bit().constData(),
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

    std::unique_ptr<SimulatedController> simulated;
    std::optional<QString> port = options->port;
    if (options->simulate) {
        try {
            simulated = std::make_unique<SimulatedController>();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "ovladani: %s\n", error.what());
            return 1;
        }
        Prime(*simulated);
        port = QString::fromStdString(simulated->SlavePath());
    }
    ftdi::InstallDriver(std::make_shared<SerialDriver>(port));

    WindowEnvironment environment;
    environment.log = std::move(log);
    TForm1 Form1(std::move(environment));
    WindowNotices notices(&Form1);
    InstallNotices(notices);
    Form1.show();
    const int status = QApplication::exec();
    UninstallNotices();
    return status;
}
