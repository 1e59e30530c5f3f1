#include "link/port_listing.h"

#include <gtest/gtest.h>

namespace {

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

const std::vector<PortDescription> Ports{
    {.systemLocation = "/dev/ttyS0"},
    Ftdi("/dev/ttyUSB1", "A50285BI"),
    {.systemLocation = "/dev/ttyACM0",
     .vendorId = 0x2341,
     .productId = 0x0043,
     .description = "Arduino Uno"},
    Ftdi("/dev/ttyUSB0", "B7731QX2"),
};

TEST(PortListingTest, IndexZeroIsTheFirstFtdiPortByLocation) {
    EXPECT_EQ(DeviceOrder(Ports), (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
}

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

}  // namespace
