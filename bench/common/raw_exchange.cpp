// SPDX-License-Identifier: GPL-3.0-or-later
#include "raw_exchange.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

namespace raw {
namespace {

using namespace std::chrono_literals;
constexpr int TimeLimitMs = 2000;

// Owns the descriptor for one exchange: the constructor opens and sets up the port, the destructor
// closes it, so every early return in the callers releases it too.
class Line {
  public:
    explicit Line(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        termios settings{};
        ::tcgetattr(fd_, &settings);
        ::cfmakeraw(&settings);
        ::cfsetspeed(&settings, B9600);
        // Eight data bits, no parity and one stop bit; CLOCAL ignores the modem control lines and
        // CREAD turns the receiver on.
        settings.c_cflag = (settings.c_cflag & ~(CSIZE | CSTOPB | PARENB)) | CS8 | CLOCAL | CREAD;
        ::tcsetattr(fd_, TCSANOW, &settings);
        ::tcflush(fd_, TCIOFLUSH);
    }
    ~Line() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    bool Open() const { return fd_ >= 0; }

    // A short write counts as failure, and tcdrain holds the caller until the bytes have been
    // sent, so a following Pause starts after transmission.
    bool Write(std::span<const std::uint8_t> bytes) const {
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
               ::tcdrain(fd_) == 0;
    }

    // Bytes may arrive in pieces, so it loops until the span is full. The time limit applies to
    // each wait, not to the whole reply; an empty span succeeds at once.
    bool Read(std::span<std::uint8_t> into) const {
        std::size_t got = 0;
        while (got < into.size()) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, TimeLimitMs) <= 0) return false;
            const ssize_t n = ::read(fd_, into.data() + got, into.size() - got);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

  private:
    int fd_;
};

void Pause() {
    std::this_thread::sleep_for(1ms);
}

bool Request(const std::string& path, std::uint8_t request) {
    const Line line(path);
    if (!line.Open()) return false;
    const std::array<std::uint8_t, 1> frame{request};
    if (!line.Write(frame)) return false;
    Pause();
    std::array<std::uint8_t, 256> reply{};
    if (!line.Read(std::span(reply).first(1))) return false;
    // The first byte is the count of bytes still to come: after a 4, four more are read,
    // overwriting the count from reply[0] on. A count of at most 255 fits the buffer.
    return line.Read(std::span(reply).first(reply[0]));
}

bool Acknowledged(const std::string& path, std::span<const std::vector<std::uint8_t>> frames,
                  std::uint8_t acknowledgement) {
    const Line line(path);
    if (!line.Open()) return false;
    for (const auto& frame : frames) {
        if (!line.Write(frame)) return false;
        std::array<std::uint8_t, 1> answer{};
        // Other bytes are dropped until the acknowledgement comes, and the pause after it also
        // spaces out the next frame.
        do {
            if (!line.Read(answer)) return false;
            Pause();
        } while (answer[0] != acknowledgement);
    }
    return true;
}

}  // namespace

bool StatusRead(const std::string& path) {
    return Request(path, 0x23);
}

bool ReadingsPoll(const std::string& path) {
    return Request(path, 0x26);
}

bool ParameterSend(const std::string& path) {
    const std::vector<std::vector<std::uint8_t>> frames{{0x40, 1, 1, 70, 0}, {0x40, 1, 2, 20, 0},
                                                        {0x40, 1, 3, 1, 0},  {0x40, 1, 4, 5, 0},
                                                        {0x40, 1, 5, 3, 0},  {0x40, 2, 1, 2, 0}};
    return Acknowledged(path, frames, 0x6F);
}

bool ClockSet(const std::string& path) {
    // Each frame waits for its own 0x70. The leading 0x26 sent alone is the request of
    // ReadingsPoll.
    const std::vector<std::vector<std::uint8_t>> frames{{0x26, 1, 5}, {0x26, 2, 9},  {0x26, 3, 7},
                                                        {0x26, 4, 3}, {0x26, 5, 10}, {0x26, 6, 25}};
    return Acknowledged(path, frames, 0x70);
}

}  // namespace raw
