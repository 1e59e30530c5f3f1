// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "link_fixture.h"

namespace {

using Box = RecordingNotices::Box;

// The scripted driver never waits; the time limit only travels to it.
constexpr std::chrono::milliseconds NoWait{0};

// A status and the whole text expected for it, call name included.
struct StatusText {
    ftdi::Status status;
    const char* text;
};

class DriverErrorTextTest : public testing::TestWithParam<StatusText> {};

// The call's name is handed in and opens the text, so one table of statuses serves any call.
TEST_P(DriverErrorTextTest, NamesTheCallAndTheStatus) {
    EXPECT_EQ(DriverErrorText("FT_Read", GetParam().status), GetParam().text);
}

// The texts are compared exactly, with their uneven punctuation: 8 and 9 have no dash, and 17 has
// a space before its dots. Statuses past 17 give an empty text, without even the call's name.
INSTANTIATE_TEST_SUITE_P(EveryStatus, DriverErrorTextTest,
                         testing::Values(StatusText{1, "FT_Read - Invalid handle..."},
                                         StatusText{2, "FT_Read - Device not found..."},
                                         StatusText{3, "FT_Read - Device not opened..."},
                                         StatusText{4, "FT_Read - General IO error..."},
                                         StatusText{5, "FT_Read - Insufficient resources..."},
                                         StatusText{6, "FT_Read - Invalid parameter..."},
                                         StatusText{7, "FT_Read - Invalid baud rate..."},
                                         StatusText{8, "FT_Read Device not opened for erase..."},
                                         StatusText{9, "FT_Read Device not opened for write..."},
                                         StatusText{10, "FT_Read - Failed to write..."},
                                         StatusText{11, "FT_Read - EEPROM read failed..."},
                                         StatusText{12, "FT_Read - EEPROM write failed..."},
                                         StatusText{13, "FT_Read - EEPROM erase failed..."},
                                         StatusText{14, "FT_Read - EEPROM not present..."},
                                         StatusText{15, "FT_Read - EEPROM not programmed..."},
                                         StatusText{16, "FT_Read - Invalid arguments..."},
                                         StatusText{17, "FT_Read - Other error ..."},
                                         StatusText{18, ""}, StatusText{0xFFFFFFFF, ""}));

using DeviceLinkTest = LinkFixture;

// The beep comes before the warning, and comparing the whole list of events also proves that no
// error box follows. The device asked for is index 0.
TEST_F(DeviceLinkTest, MissingDeviceBeepsAndWarnsOnceWithoutAnErrorBox) {
    driver->openStatus = ftdi::status::DeviceNotFound;

    EXPECT_EQ(OpenDevice(), ftdi::status::DeviceNotFound);

    EXPECT_EQ(notices.events,
              (std::vector<std::string>{"beep", "warning: Není připojené zařízení!"}));
    EXPECT_EQ(notices.boxes.at(0).title, "Warning");
    EXPECT_EQ(driver->calls.at(0), (ScriptedDriver::Call{"FT_Open", 0}));
}

TEST_F(DeviceLinkTest, EachFailedCallShowsOneErrorBoxNamingIt) {
    // One failure: the step that scripts the status and makes the call, and the text its box must
    // show.
    struct Case {
        std::function<void()> failAndCall;
        const char* text;
    };
    // The lambdas set the status themselves, so a failure is scripted only when its turn comes.
    // They work on the fixture's driver, which lives through the loop.
    const std::vector<Case> cases{
        {[&] {
             driver->baudStatus = 7;
             SetDeviceBaudRate();
         },
         "FT_SetBaudRate - Invalid baud rate..."},
        {[&] {
             driver->dataStatus = 6;
             SetDeviceDataCharacteristics();
         },
         "FT_SetDataCharacteristics - Invalid parameter..."},
        {[&] {
             driver->writeStatuses = {9};
             WriteDevice(1);
         },
         "FT_Write Device not opened for write..."},
        {[&] {
             driver->readStatuses = {4};
             ReadDevice(1, NoWait);
         },
         "FT_Read - General IO error..."},
        {[&] {
             driver->closeStatus = 17;
             CloseDevice();
         },
         "FT_Close - Other error ..."},
        {[&] {
             // A status without a text still brings up a box, only an empty one.
             driver->closeStatus = 18;
             CloseDevice();
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Emptied for each case, so that the comparison below means exactly one box from this call
        // and none left from the case before.
        notices.boxes.clear();
        c.failAndCall();
        EXPECT_EQ(notices.boxes, (std::vector<Box>{{Box::Kind::Error, "Error", c.text}}));
    }
}

// No status is scripted, so the calls succeed. The list of events holds beeps as well as boxes, so
// its being empty rules out both.
TEST_F(DeviceLinkTest, SuccessShowsNothing) {
    OpenDevice();
    SetDeviceBaudRate();
    SetDeviceDataCharacteristics();
    WriteDevice(1);
    ReadDevice(1, NoWait);
    CloseDevice();
    EXPECT_TRUE(notices.events.empty());
}

// The flag is a global that the link reads when a call fails. The read's error leaves no box, so
// the warning from the later open must be the only entry in the list.
TEST_F(DeviceLinkTest, DisabledReportsHideErrorsButNotTheMissingDevice) {
    ErrorReportsEnabled = false;
    driver->readStatuses = {4};
    ReadDevice(1, NoWait);
    EXPECT_TRUE(notices.boxes.empty());

    driver->openStatus = ftdi::status::DeviceNotFound;
    OpenDevice();
    EXPECT_EQ(notices.boxes,
              (std::vector<Box>{{Box::Kind::Warning, "Warning", "Není připojené zařízení!"}}));
}

// The status is that of the latest call, not of the latest failure: the write leaves 10, and the
// read after it puts 0 there even though it asks for no bytes. A caller that needs a write's
// status must look before it reads.
TEST_F(DeviceLinkTest, LastStatusFollowsReadsAndWrites) {
    driver->writeStatuses = {10};
    WriteDevice(1);
    EXPECT_EQ(LastDriverStatus, 10u);
    ReadDevice(0, NoWait);
    EXPECT_EQ(LastDriverStatus, 0u);
}

TEST_F(DeviceLinkTest, SettingsReachTheDriverAsAssigned) {
    OpenDevice();
    // The settings are globals read when the two calls below run, so values assigned after the
    // device was opened still count.
    LinkBaudRate = 9600;
    LinkWordLength = 8;
    LinkStopBits = 1;
    LinkParity = 0;
    SetDeviceBaudRate();
    SetDeviceDataCharacteristics();
    EXPECT_EQ(driver->appliedBaud, 9600u);
    // The driver gets word length, stop bits and parity in that order: 8, 1, 0.
    EXPECT_EQ(driver->appliedCharacteristics, (std::vector<std::uint8_t>{8, 1, 0}));
}

// The call still reaches the driver, with a count of 0, and the waiting byte stays there for the
// next read.
TEST_F(DeviceLinkTest, ZeroByteReadAsksTheDriverForNothing) {
    driver->incoming = {0x41};
    EXPECT_EQ(ReadDevice(0, NoWait), 0);
    EXPECT_EQ(driver->calls.back(), (ScriptedDriver::Call{"FT_Read", 0}));
    EXPECT_EQ(driver->incoming.size(), 1u);
}

// The second read overwrites two of the five bytes, so 9, 8 is followed by the old 3, 4, 5. The
// returned count is what tells fresh bytes from stale ones.
TEST_F(DeviceLinkTest, ShortReadLeavesTheRestOfTheBufferAsItWas) {
    driver->incoming = {1, 2, 3, 4, 5};
    EXPECT_EQ(ReadDevice(5, NoWait), 5);
    driver->incoming = {9, 8};
    EXPECT_EQ(ReadDevice(5, NoWait), 2);
    EXPECT_EQ((std::vector<std::uint8_t>(RxBuffer.begin(), RxBuffer.begin() + 5)),
              (std::vector<std::uint8_t>{9, 8, 3, 4, 5}));
}

// 750 differs from the zero limit used elsewhere here, so a limit lost on the way would show.
TEST_F(DeviceLinkTest, ReadHandsItsTimeLimitToTheDriver) {
    ReadDevice(1, std::chrono::milliseconds(750));
    EXPECT_EQ(driver->readTimeLimits, (std::vector{std::chrono::milliseconds(750)}));
}

// The count alone decides how much of the shared buffer goes out; the caller fills it from index 0
// first.
TEST_F(DeviceLinkTest, WriteSendsTheBufferFromItsStart) {
    TxBuffer[0] = 0x40;
    TxBuffer[1] = 0x02;
    TxBuffer[2] = 0x01;
    EXPECT_EQ(WriteDevice(3), 3);
    EXPECT_EQ(driver->written.back(), (ScriptedDriver::Bytes{0x40, 0x02, 0x01}));
}

// The recorded calls show the counts after clamping: 1 << 20 is 1048576 and becomes 65536, and -5
// becomes 0.
TEST_F(DeviceLinkTest, CountsBeyondTheBufferAreKeptInsideIt) {
    ReadDevice(1 << 20, NoWait);
    WriteDevice(-5);
    EXPECT_EQ(driver->calls.at(0), (ScriptedDriver::Call{"FT_Read", 65536}));
    EXPECT_EQ(driver->calls.at(1), (ScriptedDriver::Call{"FT_Write", 0}));
}

}  // namespace
