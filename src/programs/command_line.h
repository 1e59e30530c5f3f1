// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QProcessEnvironment>
#include <QString>
#include <optional>
#include <variant>

#include "broker/broker_connection.h"
#include "curing/pour_file.h"

// The options every program takes (--config, --name, --mqtt, --mqtt-user, --port, --log), declared
// once with their help texts and settled against the pour file in one place, so that a program
// added later finds them as the others do.

enum class Program { Window, Monitor };

// What the shared options and the pour file settle for a program.
struct ProgramSetup {
    Pour pour;  // the pour file's, with the command line's name, broker and port over it
    std::optional<BrokerConnection> broker;
    // The curing record: the window keeps one only with --log; the monitor always keeps one.
    std::optional<QString> record;
};

class SharedOptions {
  public:
    explicit SharedOptions(Program program);

    void AddTo(QCommandLineParser& parser) const;
    // With `option` set the program keeps no record (a command that only talks to the broker).
    void KeepNoRecordWith(const QCommandLineOption& option) { noRecord_ = option; }
    // Parses `arguments` and settles the shared options: the setup, or the status to end with
    // (a usage error's one line said: 2; --help or --version printed: 0).
    std::variant<ProgramSetup, int> ParseAndSettle(QCommandLineParser& parser,
                                                   const QStringList& arguments) const;
    // The setup, or the one line that says what is wrong with the options or the pour file.
    std::variant<ProgramSetup, QString> Settle(
        const QCommandLineParser& parser,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) const;

  private:
    Program program_;
    QCommandLineOption config_;
    QCommandLineOption name_;
    QCommandLineOption mqtt_;
    QCommandLineOption mqttUser_;
    QCommandLineOption port_;
    QCommandLineOption log_;
    std::optional<QCommandLineOption> noRecord_;
};

// One line on stderr after the program's name.
void SayUsageError(const QString& line);
