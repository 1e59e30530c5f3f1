// SPDX-License-Identifier: GPL-3.0-or-later
#include "child_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

// Runs one program to its end and returns its wall time, from before the fork until it is reaped,
// with the peak resident memory that wait4 reports for that child, in kilobytes on Linux. The
// arguments are taken by value because argv points into their characters. A child that is killed
// or exits with anything but 0 ends the whole bench.
ChildRun RunChild(const char* path, std::vector<std::string> arguments) {
    std::vector<char*> argv{const_cast<char*>(path)};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // The report's summary and notes are not the benchmark's output.
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        execv(path, argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and buffered output inherited
        // from the parent, and 127 makes the parent report the failure.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const auto ended = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", path);
        std::exit(1);
    }
    return {std::chrono::duration<double, std::milli>(ended - started).count(), usage.ru_maxrss};
}
