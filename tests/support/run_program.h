// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

// How a program run ended, and what it printed.
struct Outcome {
    int exitCode;
    QString out;
    QString err;
};

inline Outcome RunProgram(const char* program, const QStringList& arguments) {
    QProcess process;
    process.start(QString::fromLocal8Bit(program), arguments);
    // QProcess buffers both output channels while waiting, so a talkative program does not block.
    // A timeout or failed start marks the test failed, yet an Outcome is still returned.
    EXPECT_TRUE(process.waitForFinished(20000));
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}
