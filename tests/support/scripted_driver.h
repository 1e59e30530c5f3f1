// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "link/driver.h"

// A driver whose every answer the test decides: the status of each call, and the bytes the
// controller sends back, either queued up front or produced in answer to each frame written.
// Reads never wait: a read that finds too few bytes returns what there is, as a real read does
// once its time limit has passed.
class ScriptedDriver final : public ftdi::Driver {
  public:
    using Bytes = std::vector<std::uint8_t>;

    ftdi::Status openStatus = ftdi::status::Ok;
    std::deque<ftdi::Status> openStatuses;  // one per open, before openStatus
    ftdi::Status baudStatus = ftdi::status::Ok;
    ftdi::Status dataStatus = ftdi::status::Ok;
    ftdi::Status closeStatus = ftdi::status::Ok;
    std::deque<ftdi::Status> writeStatuses;  // one per write, Ok once empty
    std::deque<ftdi::Status> readStatuses;   // one per read, Ok once empty
    std::deque<std::uint8_t> incoming;       // what the controller has sent and is not yet read
    std::function<Bytes(std::span<const std::uint8_t> frame)> answer;  // called for each write

    struct Call {
        std::string name;
        std::uint32_t count = 0;  // bytes asked for by a read or written by a write
        friend bool operator==(const Call&, const Call&) = default;
    };
    std::vector<Call> calls;
    std::vector<Bytes> written;  // every frame written, in order
    std::uint32_t appliedBaud = 0;
    std::vector<std::uint8_t> appliedCharacteristics;  // word length, stop bits, parity
    ftdi::Handle handle = reinterpret_cast<ftdi::Handle>(0x5EA1);

    ftdi::Status Open(int deviceIndex, ftdi::Handle* out) override {
        calls.push_back({"FT_Open", static_cast<std::uint32_t>(deviceIndex)});
        const ftdi::Status status = openStatuses.empty() ? openStatus : Next(openStatuses);
        if (status == ftdi::status::Ok) *out = handle;
        return status;
    }
    ftdi::Status SetBaudRate(ftdi::Handle, std::uint32_t baudRate) override {
        calls.push_back({"FT_SetBaudRate", baudRate});
        appliedBaud = baudRate;
        return baudStatus;
    }
    ftdi::Status SetDataCharacteristics(ftdi::Handle, std::uint8_t wordLength,
                                        std::uint8_t stopBits, std::uint8_t parity) override {
        calls.push_back({"FT_SetDataCharacteristics", 0});
        appliedCharacteristics = {wordLength, stopBits, parity};
        return dataStatus;
    }
    ftdi::Status Write(ftdi::Handle, const std::uint8_t* data, std::uint32_t count,
                       std::uint32_t* done) override {
        calls.push_back({"FT_Write", count});
        const ftdi::Status status = Next(writeStatuses);
        *done = status == ftdi::status::Ok ? count : 0;
        if (status != ftdi::status::Ok) return status;
        written.emplace_back(data, data + count);
        if (answer) {
            for (std::uint8_t byte : answer(written.back())) incoming.push_back(byte);
        }
        return status;
    }
    ftdi::Status Read(ftdi::Handle, std::uint8_t* data, std::uint32_t count,
                      std::uint32_t* received, std::chrono::milliseconds timeLimit) override {
        calls.push_back({"FT_Read", count});
        readTimeLimits.push_back(timeLimit);
        *received = 0;
        const ftdi::Status status = Next(readStatuses);
        if (status != ftdi::status::Ok) return status;
        while (*received < count && !incoming.empty()) {
            data[(*received)++] = incoming.front();
            incoming.pop_front();
        }
        return status;
    }
    ftdi::Status Close(ftdi::Handle) override {
        calls.push_back({"FT_Close", 0});
        return closeStatus;
    }

    std::vector<std::chrono::milliseconds> readTimeLimits;

    int CallsNamed(const std::string& name) const {
        int n = 0;
        for (const auto& call : calls) n += call.name == name ? 1 : 0;
        return n;
    }

  private:
    static ftdi::Status Next(std::deque<ftdi::Status>& statuses) {
        if (statuses.empty()) return ftdi::status::Ok;
        const ftdi::Status status = statuses.front();
        statuses.pop_front();
        return status;
    }
};
