// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/port_listing.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include <QFile>
#include <cstdlib>

namespace {

// Checks how serial ports are ordered, listed and judged usable. The listing tests work on made-up
// port descriptions, so they do not depend on the machine's hardware. The access tests instead
// open a real pseudo-terminal, change its mode and ask the system whether an ordinary user may
// open it, in a forked child when the run is root's.
PortDescription Ftdi(const char* location, const char* serial) {
    return {
        .systemLocation = location,
        .vendorId = 0x0403,
        .productId = 0x6001,
        .manufacturer = "FTDI",
        .description = "FT232R USB UART",
        .serialNumber = serial,
        .byIdPath =
            QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_%1-if00-port0").arg(serial)};
}

// Deliberately out of order, with ttyUSB1 ahead of ttyUSB0 and other ports between, so that
// neither sorting nor filtering can pass by luck.
const std::vector<PortDescription> Ports{
    {.systemLocation = "/dev/ttyS0"},
    Ftdi("/dev/ttyUSB1", "A50285BI"),
    {.systemLocation = "/dev/ttyACM0",
     .vendorId = 0x2341,
     .productId = 0x0043,
     .description = "Arduino Uno"},
    Ftdi("/dev/ttyUSB0", "B7731QX2"),
};

// The plain serial port and the Arduino take no index, as they are not FTDI's.
TEST(PortListingTest, IndexZeroIsTheFirstFtdiPortByLocation) {
    EXPECT_EQ(DeviceOrder(Ports), (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
}

// The lines are sorted by location. A port without ids shows dashes in their place, and short ids
// are padded to four digits, as in 0043.
TEST(PortListingTest, ListsEveryPortAndMarksTheChosenOne) {
    EXPECT_EQ(PortListing(Ports).toStdString(),
              "  /dev/ttyACM0  2341:0043  Arduino Uno\n"
              "  /dev/ttyS0  ----:----\n"
              "* /dev/ttyUSB0  0403:6001  FTDI FT232R USB UART  serial B7731QX2  "
              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_B7731QX2-if00-port0\n"
              "  /dev/ttyUSB1  0403:6001  FTDI FT232R USB UART  serial A50285BI  "
              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
              "* is the converter used without --port.\n");
}

TEST(PortListingTest, SaysSoWhenNoConverterIsThere) {
    const std::vector<PortDescription> none{{.systemLocation = "/dev/ttyS0"}};
    EXPECT_TRUE(DeviceOrder(none).isEmpty());
    EXPECT_TRUE(PortListing(none).endsWith(
        "No FTDI converter found: without --port the program finds no device.\n"));
}

TEST(PortListingTest, SaysWhichPortsThisUserMayNotOpenAndHowToFixIt) {
    std::vector<PortDescription> ports = Ports;
    // These indexes follow the unsorted list above, while the lines checked below follow the
    // sorted one: ttyUSB1 is ports[1] but lines[3].
    ports[1].mayOpen = false;  // /dev/ttyUSB1
    ports[3].mayOpen = true;   // /dev/ttyUSB0
    const QStringList lines = PortListing(ports).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 6);
    EXPECT_FALSE(lines[2].contains("no permission"));
    EXPECT_TRUE(lines[3].endsWith("  no permission")) << lines[3].toStdString();
    EXPECT_TRUE(lines[4].startsWith("No permission: install the ovladani package"));
    EXPECT_TRUE(lines[4].contains("dialout"));
    // Without its capital the word matches both the mark and the advice; ports whose access was
    // not looked up get neither.
    EXPECT_TRUE(PortListing(Ports).count("ermission") == 0);
}

// The judgement is the system's own for this user. A root test run asks it for an ordinary user,
// whom the permissions bind, in a child process.
class PortAccessTest : public testing::Test {
  protected:
    // The other end of the pseudo-terminal can be opened only after grantpt and unlockpt, and it
    // exists while the master stays open, so the master is kept until TearDown.
    void SetUp() override {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        path = QString::fromLatin1(::ptsname(master));
    }
    void TearDown() override { ::close(master); }

    // What `check` says when an ordinary user asks.
    static bool AsOrdinaryUser(const std::function<bool()>& check) {
        // Permission bits do not bind root, but any other user can simply ask in this process.
        if (::geteuid() != 0) return check();
        const pid_t child = ::fork();
        if (child == 0) {
            const uid_t nobody = 65534;
            // The groups and the group id go before the user id, since the right to change them is
            // lost with it. The child leaves by _exit, so the parent's exit handlers do not run
            // twice. Its code carries the answer: 0 for yes, 1 for no, 2 for a failed change of
            // user.
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(2);
            ::_exit(check() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // Tells a child that could not change user from one that answered no.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not become nobody";
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    bool MayOpenAsOrdinaryUser() const {
        return AsOrdinaryUser([this] { return MayOpen(path); });
    }
    void SetMode(mode_t mode) const {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }

    int master = -1;
    QString path;
};

// Opening a port takes reading and writing it: either alone is not enough.
TEST_F(PortAccessTest, APortIsUsableOnlyWhenItMayBeReadAndWritten) {
    for (const auto& [mode, usable] : std::vector<std::pair<mode_t, bool>>{
             {0666, true}, {0444, false}, {0222, false}, {0000, false}}) {
        // The trace prints the mode in decimal: 0666 appears as 438.
        SCOPED_TRACE(mode);
        SetMode(mode);
        EXPECT_EQ(MayOpenAsOrdinaryUser(), usable);
    }
}

TEST_F(PortAccessTest, APortWithoutPermissionIsListedAsSuch) {
    SetMode(0000);
    EXPECT_TRUE(AsOrdinaryUser([this] {
        return PortListing(WithAccess({{.systemLocation = path}})).contains("no permission");
    }));
    // The same port with its mode opened up loses the mark, so the mark depends on the permissions
    // and not on the port.
    SetMode(0666);
    EXPECT_TRUE(AsOrdinaryUser([this] {
        return !PortListing(WithAccess({{.systemLocation = path}})).contains("no permission");
    }));
}

}  // namespace
