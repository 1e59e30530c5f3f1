// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller/protocol.h"

#include <gtest/gtest.h>

#include "link_fixture.h"

namespace {

using namespace std::chrono_literals;
using Bytes = ScriptedDriver::Bytes;

// Puts the length byte in front, counting the payload without itself: {21, 4, 9} becomes {3, 21,
// 4, 9}. The payload has to stay within 255 bytes, because the cast would wrap a larger size.
Bytes Reply(Bytes payload) {
    payload.insert(payload.begin(), static_cast<std::uint8_t>(payload.size()));
    return payload;
}

constexpr ExchangeSettings Settings{.timeLimit = 200ms};

// Gives each test the 200 ms limit unless it passes its own, and hands back the outcome so that it
// can be compared.
ExchangeOutcome Exchange(const std::function<void()>& body, ExchangeSettings settings = Settings) {
    return ControllerExchange(body, settings);
}

class ProtocolTest : public LinkFixture {
  protected:
    // A controller that answers each request with `reply` and acknowledges every write.
    void AnswerWith(Bytes reply) {
        // The reply is captured by value because the driver calls this lambda long after
        // AnswerWith has returned.
        driver->answer = [reply](std::span<const std::uint8_t> frame) -> Bytes {
            // Length tells requests from writes, since the first byte alone cannot: 0x26 opens
            // both the one-byte readings request and the three-byte clock write.
            if (frame.size() == 1) return reply;
            return {frame[0] == ParameterWrite ? ParameterAck : ClockAck};
        };
    }

    // Starts from the held values and overwrites them only if the request returns, so after a
    // failed exchange the caller gets the held status back.
    ControllerStatus ReadStatus(const ControllerStatus& held = {},
                                ExchangeOutcome expected = ExchangeOutcome::Completed) {
        ControllerStatus status = held;
        EXPECT_EQ(Exchange([&] { status = RequestStatus(held); }), expected);
        return status;
    }
};

TEST_F(ProtocolTest, StatusExchangeRunsTheEnvelopeInOrder) {
    AnswerWith(Reply({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    ReadStatus();

    using Call = ScriptedDriver::Call;
    // The order is the point here: line settings go in after the open and before the first write,
    // the length byte is read before the ten bytes it announces, and the close comes last.
    EXPECT_EQ(driver->calls, (std::vector<Call>{{"FT_Open", 0},
                                                {"FT_SetBaudRate", 9600},
                                                {"FT_SetDataCharacteristics", 0},
                                                {"FT_Write", 1},
                                                {"FT_Read", 0},
                                                {"FT_Read", 1},
                                                {"FT_Read", 10},
                                                {"FT_Close", 0}}));
    EXPECT_EQ(driver->appliedCharacteristics, (std::vector<std::uint8_t>{8, 1, 0}));
    EXPECT_EQ(driver->written, (std::vector<Bytes>{{0x23}}));
    EXPECT_TRUE(notices.events.empty());
}

// What the window held before the exchange: values no byte can give, so that each one taken from
// the reply shows.
const ControllerStatus Held{{-1, -2, -3, -4}, {-5, -6, -7, -8, -9, -10}};

// The order on the line is not the order of the struct. Positions 5 and 6 carry HeatingEnabled and
// BacklightMode, and PowerPercent comes only at position 7, so a plain copy of the bytes would mix
// up the settings.
TEST_F(ProtocolTest, FullStatusReplyFillsAllTenValues) {
    AnswerWith(Reply({21, 4, 7, 12, 1, 3, 70, 20, 5, 2}));
    EXPECT_EQ(ReadStatus(Held), (ControllerStatus{.Readings = {21, 4, 7, 12},
                                                  .Settings = {.PowerPercent = 70,
                                                               .ConcreteSetpoint = 20,
                                                               .HeatingEnabled = 1,
                                                               .NoHeatLimit = 5,
                                                               .Hysteresis = 2,
                                                               .BacklightMode = 3}}));
}

// Holds a payload without its length byte, which Reply adds, and the status expected when the
// request starts from Held.
struct ShortReplyCase {
    Bytes payload;
    ControllerStatus status;
};

// Uses WithParamInterface because ProtocolTest already brings in testing::Test; TestWithParam
// would add it a second time.
class ShortStatusReplyTest : public ProtocolTest,
                             public testing::WithParamInterface<ShortReplyCase> {};

// After a full reply has filled the buffer, a shorter one carries only the positions its length
// byte covers; the buffer's older bytes beyond them are never taken for values.
TEST_P(ShortStatusReplyTest, CarriesOnlyThePositionsItsLengthCovers) {
    // The first exchange leaves ten known bytes behind. If the second took values beyond its own
    // length, these would appear in place of the negative numbers from Held.
    AnswerWith(Reply({21, 4, 7, 12, 1, 3, 70, 20, 5, 2}));
    ReadStatus();
    AnswerWith(Reply(GetParam().payload));
    EXPECT_EQ(ReadStatus(Held), GetParam().status);
}

// With nine bytes, 5 is heating, 4 illumination, 3 power, 2 the set point and 1 the no-heat limit;
// hysteresis has no byte and keeps -9. The values 200 and 250 show that bytes are read as
// unsigned, since a signed reading would turn 200 into -56.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ShortStatusReplyTest,
    testing::Values(
        ShortReplyCase{{}, Held},
        ShortReplyCase{{200}, {{200, -2, -3, -4}, {-5, -6, -7, -8, -9, -10}}},
        ShortReplyCase{{200, 250, 9}, {{200, 250, 9, -4}, {-5, -6, -7, -8, -9, -10}}},
        // Reply order after the readings: heating, illumination, power, set point, no-heat
        // limit, hysteresis.
        ShortReplyCase{{9, 8, 7, 6, 5, 4, 3, 2, 1}, {{9, 8, 7, 6}, {3, 2, 5, 1, -9, 4}}},
        ShortReplyCase{{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {{9, 8, 7, 6}, {3, 2, 5, 1, 0, 4}}}));

// The same rule for the shorter request: the one byte 30 replaces only the first reading, and
// neither the 4 nor the 9 of the earlier reply may come back.
TEST_F(ProtocolTest, ShortReadingsReplyCarriesOnlyItsPositions) {
    AnswerWith(Reply({21, 4, 9}));
    Exchange([] { RequestReadings(); });
    AnswerWith(Reply({30}));
    ControllerReadings readings;
    Exchange([&] { readings = RequestReadings(Held.Readings); });
    EXPECT_EQ(readings, (ControllerReadings{30, -2, -3, -4}));
}

TEST_F(ProtocolTest, EmptyReplyReadsNothingAfterItsLengthByte) {
    AnswerWith(Reply({}));
    ReadStatus();
    // The last call is the close, so the one before it is the final read. For a reply of length
    // zero it asks for no bytes and therefore cannot wait for any.
    EXPECT_EQ(driver->calls.at(driver->calls.size() - 2), (ScriptedDriver::Call{"FT_Read", 0}));
}

// The tenth byte is still the hysteresis and the two after it are read and dropped. Left on the
// line, they would be taken for the beginning of the next reply, with 11 as its length.
TEST_F(ProtocolTest, LongReplyIsReadToTheEndAndNothingIsLeftOver) {
    AnswerWith(Reply({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(ReadStatus().Settings.Hysteresis, 10);
    EXPECT_TRUE(driver->incoming.empty());
    EXPECT_EQ(driver->calls.at(driver->calls.size() - 2), (ScriptedDriver::Call{"FT_Read", 12}));
}

// A poll carries no ambient fraction: the held one stays.
TEST_F(ProtocolTest, ReadingsRequestIsOneByteAndTakesThreeValues) {
    AnswerWith(Reply({21, 4, 9}));
    ControllerReadings readings;
    EXPECT_EQ(Exchange([&] { readings = RequestReadings(Held.Readings); }),
              ExchangeOutcome::Completed);
    EXPECT_EQ(driver->written, (std::vector<Bytes>{{0x26}}));
    // The third byte on the line goes to the fourth field, the line current, which is why 9 stands
    // after the untouched -3.
    EXPECT_EQ(readings, (ControllerReadings{21, 4, -3, 9}));
}

// The first field also becomes part of the test's name, so it may hold only characters GoogleTest
// accepts there, such as letters and digits.
struct FrameCase {
    const char* what;
    std::function<void()> write;
    Bytes frame;
};

class FrameTest : public ProtocolTest, public testing::WithParamInterface<FrameCase> {};

TEST_P(FrameTest, PutsExactlyTheseBytesOnTheLine) {
    // The empty reply concerns requests only; writes are still acknowledged, so the exchange can
    // complete.
    AnswerWith({});
    EXPECT_EQ(Exchange(GetParam().write), ExchangeOutcome::Completed);
    EXPECT_EQ(driver->written, (std::vector<Bytes>{GetParam().frame}));
}

// A parameter frame is 0x40, the two selecting numbers, the low byte of the value and a closing
// zero. 300 is 0x12C, so 0x2C goes out and the upper part is lost without an error; -1 goes out as
// 0xFF. A clock frame has three bytes and cuts its value the same way. Callers must keep values
// within one byte.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameTest,
    testing::Values(
        FrameCase{"power70", [] { WriteParameter(1, 1, 70); }, {0x40, 0x01, 0x01, 0x46, 0x00}},
        FrameCase{"backlight4", [] { WriteParameter(2, 1, 4); }, {0x40, 0x02, 0x01, 0x04, 0x00}},
        FrameCase{
            "lowByteOf300", [] { WriteParameter(1, 2, 300); }, {0x40, 0x01, 0x02, 0x2C, 0x00}},
        FrameCase{
            "lowByteOfMinus1", [] { WriteParameter(1, 4, -1); }, {0x40, 0x01, 0x04, 0xFF, 0x00}},
        FrameCase{"hour14", [] { WriteClockField(2, 14); }, {0x26, 0x02, 0x0E}},
        FrameCase{"clock300", [] { WriteClockField(6, 300); }, {0x26, 0x06, 0x2C}}),
    [](const auto& info) { return info.param.what; });

// The wait reads one byte at a time and ends at the 'o', the third read. The 'p' before it
// acknowledges clock writes and must not count here.
TEST_F(ProtocolTest, AcknowledgementWaitDropsOtherBytes) {
    driver->answer = [](std::span<const std::uint8_t>) {
        return Bytes{'x', 'p', 'o'};
    };
    EXPECT_EQ(Exchange([] { WriteParameter(1, 1, 70); }), ExchangeOutcome::Completed);
    EXPECT_EQ(driver->CallsNamed("FT_Read"), 3);
    EXPECT_TRUE(notices.events.empty());
}

// The reverse of the case above: both 'o' bytes are passed over and only the 'p' ends the wait, so
// a late parameter acknowledgement cannot confirm a clock write.
TEST_F(ProtocolTest, ClockWriteIsNotAcknowledgedByTheParameterByte) {
    driver->answer = [](std::span<const std::uint8_t>) {
        return Bytes{'o', 'o', 'p'};
    };
    EXPECT_EQ(Exchange([] { WriteClockField(1, 5); }), ExchangeOutcome::Completed);
    EXPECT_EQ(driver->CallsNamed("FT_Read"), 3);
}

// A failed open leaves nothing to close, so FT_Open is the only call. The body must not run,
// because its requests would go to a device that was never opened.
TEST_F(ProtocolTest, MissingDeviceRunsNothingAndWarnsOnce) {
    driver->openStatus = ftdi::status::DeviceNotFound;
    bool bodyRan = false;
    EXPECT_EQ(Exchange([&] { bodyRan = true; }), ExchangeOutcome::DeviceMissing);
    EXPECT_FALSE(bodyRan);
    EXPECT_EQ(driver->calls, (std::vector<ScriptedDriver::Call>{{"FT_Open", 0}}));
    EXPECT_EQ(notices.events,
              (std::vector<std::string>{"beep", "warning: Není připojené zařízení!"}));
    // No line settings were applied, so the baud rate reads as zero.
    EXPECT_EQ(LinkBaudRate, 0u);
}

// Every way the controller can fail to answer ends the exchange the same way: the device is
// closed, the rest of the body never runs, and the operator is told once.
struct SilenceCase {
    const char* what;
    std::function<Bytes(std::span<const std::uint8_t>)> controller;
    std::function<void()> body;
};

// Each case pairs a way of staying silent with a body, and the body's own requests decide which
// kind of wait runs out.
class NoAnswerTest : public ProtocolTest, public testing::WithParamInterface<SilenceCase> {};

TEST_P(NoAnswerTest, ClosesWarnsOnceAndGoesNoFurther) {
    driver->answer = GetParam().controller;
    bool bodyEnded = false;
    // The flag is set only if the body returns normally. It stays false because the failed wait
    // leaves the body by an exception, which ControllerExchange turns into an outcome.
    const auto outcome = Exchange([&] {
        GetParam().body();
        bodyEnded = true;
    });
    EXPECT_EQ(outcome, ExchangeOutcome::NoAnswer);
    EXPECT_FALSE(bodyEnded);
    EXPECT_EQ(driver->calls.back().name, "FT_Close");
    // Bodies with two writes show the effect: the second frame never reaches the line once the
    // first has gone unanswered.
    EXPECT_EQ(driver->written.size(), 1u);
    EXPECT_EQ(notices.events, (std::vector<std::string>{"beep", "warning: Zařízení neodpovídá."}));
    EXPECT_EQ(notices.boxes.at(0).title, "Warning");

    // While its box is still open, another silence neither beeps nor opens a second one.
    notices.boxesStayOpen = true;
    // Puts the box just shown back as an open one. The events are cleared next, so a further beep
    // or warning would be the only entry.
    notices.open = notices.boxes;
    notices.events.clear();
    EXPECT_EQ(Exchange(GetParam().body), ExchangeOutcome::NoAnswer);
    EXPECT_TRUE(notices.events.empty());
}

// The half reply announces ten bytes and delivers five, so a valid length byte alone does not
// count as an answer. The stray bytes of the last case include an 'o', which does not acknowledge
// a clock write.
INSTANTIATE_TEST_SUITE_P(
    Silences, NoAnswerTest,
    testing::Values(SilenceCase{"statusSilent", [](auto) { return Bytes{}; },
                                [] {
                                    RequestStatus();
                                }},
                    SilenceCase{"statusHalfReply", [](auto) { return Bytes{10, 1, 2, 3, 4, 5}; },
                                [] {
                                    RequestStatus();
                                }},
                    SilenceCase{"readingsSilent", [](auto) { return Bytes{}; },
                                [] {
                                    RequestReadings();
                                }},
                    SilenceCase{"parameterSilent", [](auto) { return Bytes{}; },
                                [] {
                                    WriteParameter(1, 1, 0);
                                    WriteParameter(1, 2, 0);
                                }},
                    SilenceCase{"clockOnlyStrayBytes",
                                [](auto) {
                                    return Bytes{'x', 'o', 'x'};
                                },
                                [] {
                                    WriteClockField(1, 0);
                                    WriteClockField(2, 0);
                                }}),
    [](const auto& info) { return info.param.what; });

// There is always another byte to read, so no single read ever times out; only a limit on the
// whole wait can end it.
TEST_F(ProtocolTest, EndlessStrayBytesEndTheWaitAtItsLimit) {
    driver->answer = [](auto) {
        return Bytes(100000, 'x');
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Exchange([] { WriteParameter(1, 1, 0); }, {.timeLimit = 30ms}),
              ExchangeOutcome::NoAnswer);
    // The two checks bound the wait from both sides: it stops before the supply is used up, yet
    // not before the full 30 ms have passed.
    EXPECT_LT(driver->CallsNamed("FT_Read"), 100000);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);
}

TEST_F(ProtocolTest, NoReadWaitsLongerThanTheTimeLimit) {
    AnswerWith(Reply({1, 2, 3}));
    Exchange([] {
        RequestStatus();
        WriteParameter(1, 1, 0);
    });
    // Without this check an empty list would let the loop below pass without testing anything.
    ASSERT_FALSE(driver->readTimeLimits.empty());
    for (const auto limit : driver->readTimeLimits) EXPECT_LE(limit, Settings.timeLimit);
}

TEST_F(ProtocolTest, FailedReadShowsItsErrorOnlyAndEndsTheExchange) {
    AnswerWith(Reply({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // The statuses are used up one per read. In a status exchange the second read is the one for
    // the length byte, so the failure comes before any value has arrived.
    driver->readStatuses = {ftdi::status::Ok, ftdi::status::IoError};
    bool bodyEnded = false;
    EXPECT_EQ(Exchange([&] {
                  RequestStatus();
                  bodyEnded = true;
              }),
              ExchangeOutcome::LinkFailed);
    EXPECT_FALSE(bodyEnded);
    // A driver error is shown by itself, without the beep and the warning that follow a silent
    // controller, so the operator sees one cause and not two.
    EXPECT_EQ(notices.events, (std::vector<std::string>{"error: FT_Read - General IO error..."}));
    EXPECT_EQ(driver->calls.back().name, "FT_Close");
}

TEST_F(ProtocolTest, FailedWriteStopsTheSeries) {
    AnswerWith({});
    // The first write succeeds and is acknowledged, and the second fails. The remaining three of
    // the five are never tried, so the controller may be left with part of a series.
    driver->writeStatuses = {ftdi::status::Ok, ftdi::status::IoError};
    EXPECT_EQ(Exchange([] {
                  for (std::uint8_t index = 1; index <= 5; ++index) WriteParameter(1, index, 0);
              }),
              ExchangeOutcome::LinkFailed);
    EXPECT_EQ(driver->CallsNamed("FT_Write"), 2);
    EXPECT_EQ(notices.events, (std::vector<std::string>{"error: FT_Write - General IO error..."}));
}

// Unlike a failed read or write, a refused line setting does not end the exchange. Both errors
// appear in the order of the calls, and the reply is still read, with 3 as the line current.
TEST_F(ProtocolTest, FailedLineSettingsAreReportedAndTheExchangeGoesOn) {
    AnswerWith(Reply({1, 2, 3}));
    driver->baudStatus = ftdi::status::InvalidBaudRate;
    driver->dataStatus = ftdi::status::InvalidParameter;
    ControllerReadings readings;
    EXPECT_EQ(Exchange([&] { readings = RequestReadings(); }), ExchangeOutcome::Completed);
    EXPECT_EQ(readings.LineCurrent, 3);
    EXPECT_EQ(notices.events, (std::vector<std::string>{
                                  "error: FT_SetBaudRate - Invalid baud rate...",
                                  "error: FT_SetDataCharacteristics - Invalid parameter..."}));
}

TEST_F(ProtocolTest, AnUnexpectedErrorInTheBodyStillClosesTheDevice) {
    // An exception that is not one of the link's own is passed on to the caller, but only after
    // the device has been closed.
    EXPECT_THROW(Exchange([] { throw std::runtime_error("unexpected"); }), std::runtime_error);
    EXPECT_EQ(driver->calls.back(), (ScriptedDriver::Call{"FT_Close", 0}));
    EXPECT_TRUE(notices.events.empty());
    // Completed rather than Busy shows that the hold on the device was released as well.
    EXPECT_EQ(Exchange([] {}), ExchangeOutcome::Completed);
}

TEST_F(ProtocolTest, SecondExchangeWhileOneHoldsTheDeviceTouchesNothing) {
    AnswerWith(Reply({1, 2, 3}));
    // Starts with a value other than the expected one, so the check for Busy fails if the inner
    // exchange never ran.
    ExchangeOutcome inner = ExchangeOutcome::Completed;
    Exchange([&] {
        const auto callsBefore = driver->calls.size();
        // The nested call must be turned away before it reaches the driver: a second open, or the
        // close that follows it, would disturb the exchange still running. The operator gets no
        // notice of it, so callers have to look at the outcome.
        inner = Exchange([] { RequestReadings(); });
        EXPECT_EQ(driver->calls.size(), callsBefore);
    });
    EXPECT_EQ(inner, ExchangeOutcome::Busy);
    EXPECT_TRUE(notices.events.empty());
    // The hold ends with the outer exchange, and the refused inner one must not have left it set.
    EXPECT_EQ(Exchange([] { RequestReadings(); }), ExchangeOutcome::Completed);
}

}  // namespace
