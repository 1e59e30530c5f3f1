// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into a program under test: every rename fails as a file system may make it fail,
// so that what the program does when a file cannot take its name can be seen.
#include <fcntl.h>

#include <cerrno>

extern "C" {

int rename(const char* /*from*/, const char* /*to*/) {
    errno = EIO;
    return -1;
}

int renameat(int /*fromFolder*/, const char* /*from*/, int /*toFolder*/, const char* /*to*/) {
    errno = EIO;
    return -1;
}

int renameat2(int /*fromFolder*/, const char* /*from*/, int /*toFolder*/, const char* /*to*/,
              unsigned int /*flags*/) {
    errno = EIO;
    return -1;
}
}
