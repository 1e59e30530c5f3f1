// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serial_driver.h"

#include <gtest/gtest.h>

#include "link/D2XXUnit.h"

namespace {

struct PortErrorCase {
    QSerialPort::SerialPortError error;
    const char* box;  // what a failed read shows the operator

    friend void PrintTo(const PortErrorCase& c, std::ostream* out) { *out << c.error; }
};

class PortErrorTest : public testing::TestWithParam<PortErrorCase> {};

// An unplugged converter (a resource error) is a general I/O error, as the converter's own
// driver reports it; every other error keeps its own status.
TEST_P(PortErrorTest, GivesTheConvertersStatus) {
    EXPECT_EQ(DriverErrorText("FT_Read", StatusOfPortError(GetParam().error)), GetParam().box);
}

INSTANTIATE_TEST_SUITE_P(
    EveryError, PortErrorTest,
    testing::Values(
        PortErrorCase{QSerialPort::NoError, ""},
        PortErrorCase{QSerialPort::DeviceNotFoundError, "FT_Read - Device not found..."},
        PortErrorCase{QSerialPort::PermissionError, "FT_Read - Device not opened..."},
        PortErrorCase{QSerialPort::OpenError, "FT_Read - Device not opened..."},
        PortErrorCase{QSerialPort::ResourceError, "FT_Read - General IO error..."},
        PortErrorCase{QSerialPort::ReadError, "FT_Read - General IO error..."},
        PortErrorCase{QSerialPort::WriteError, "FT_Read - General IO error..."},
        PortErrorCase{QSerialPort::UnsupportedOperationError, "FT_Read - Invalid parameter..."},
        PortErrorCase{QSerialPort::TimeoutError, "FT_Read - Other error ..."},
        PortErrorCase{QSerialPort::NotOpenError, "FT_Read - Other error ..."},
        PortErrorCase{QSerialPort::UnknownError, "FT_Read - Other error ..."}));

}  // namespace
