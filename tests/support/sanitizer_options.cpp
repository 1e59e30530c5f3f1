// SPDX-License-Identifier: GPL-3.0-or-later
// The sanitizers' options for the test programs, built in: every way of starting a test takes
// them, and an environment variable of the same name still overrides them.

#ifndef OVLADANI_ASAN_OPTIONS
#define OVLADANI_ASAN_OPTIONS "detect_leaks=1:abort_on_error=1"
#endif

extern "C" const char* __asan_default_options() {
    return OVLADANI_ASAN_OPTIONS;
}

extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

// Leaks inside the system's font and display libraries are theirs, not ours.
extern "C" const char* __lsan_default_options() {
    return "suppressions=" OVLADANI_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
