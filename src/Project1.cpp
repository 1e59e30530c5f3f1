#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <memory>
#include <optional>

#include "link/driver.h"
#include "link/serial_driver.h"
#include "pokus1.h"
#include "sim/simulator.h"
#include "window_notices.h"

namespace {

struct Options {
    std::optional<QString> port;
    bool simulate = false;
};

// Reads the options; on a mistake it says so on stderr and the program ends with status 2.
std::optional<Options> ParseOptions(const QApplication& application) {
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
    parser.addOption(port);
    parser.addOption(simulate);
    parser.process(application);

    Options options;
    options.simulate = parser.isSet(simulate);
    if (parser.isSet(port)) options.port = parser.value(port);
    if (options.simulate && options.port) {
        std::fputs("ovladani: --port and --simulate exclude each other\n", stderr);
        return std::nullopt;
    }
    return options;
}

// A few plausible values so that the simulated controller's first status read shows something.
void Prime(SimulatedController& controller) {
    controller.SetReadings({12, 3, 5, 8});
    controller.SetSettings({50, 20, 1, 5, 2, 3});
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ovladani"));
    QApplication::setApplicationVersion(QStringLiteral(OVLADANI_VERSION));

    const std::optional<Options> options = ParseOptions(application);
    if (!options) return 2;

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

    TForm1 Form1;
    WindowNotices notices(&Form1);
    InstallNotices(notices);
    Form1.show();
    const int status = QApplication::exec();
    UninstallNotices();
    return status;
}
