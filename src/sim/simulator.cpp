// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace {

// What the wake-up pipe carries: a stop, or a nudge to look at the behaviour again.
constexpr char StopSignal = 's';
constexpr char NudgeSignal = 'n';

constexpr std::uint8_t StatusRequest = 0x23;
constexpr std::uint8_t ReadingsOrClock = 0x26;
constexpr std::uint8_t ParameterWrite = 0x40;
constexpr std::uint8_t ParameterAck = 0x6F;
constexpr std::uint8_t ClockAck = 0x70;
constexpr std::size_t ParameterFrame = 5;
constexpr std::size_t ClockFrame = 3;

// One byte at 9600 baud: a start bit, eight data bits and a stop bit, 1041.667 µs. Paced bytes go
// out at absolute deadlines from the start of their answer, so that sleeping late never adds up.
constexpr auto ByteTime = std::chrono::nanoseconds(1'000'000'000LL * 10 / 9600);

// A frame's bytes follow each other without a pause; a line quiet for this long after a frame's
// first byte has brought all of it. So 0x26 alone asks for the readings, and 0x26 followed at
// once by two more bytes writes the clock.
constexpr auto FrameGap = ByteTime * 2;

unsigned BaudOf(speed_t speed) {
    switch (speed) {
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        default:
            return 0;
    }
}

int DataBitsOf(tcflag_t flags) {
    switch (flags & CSIZE) {
        case CS5:
            return 5;
        case CS6:
            return 6;
        case CS7:
            return 7;
        default:
            return 8;
    }
}

// Where a parameter write's group and index store their value.
std::uint8_t* SettingAt(SimulatedSettings& settings, std::uint8_t group, std::uint8_t index) {
    if (group == 2 && index == 1) return &settings.illumination;
    if (group != 1) return nullptr;
    switch (index) {
        case 1:
            return &settings.power;
        case 2:
            return &settings.setpoint;
        case 3:
            return &settings.heatingAllowed;
        case 4:
            return &settings.noHeatLimit;
        case 5:
            return &settings.hysteresis;
        default:
            return nullptr;
    }
}

}  // namespace

SimulatedController::SimulatedController() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal for the simulated controller");
    std::array<char, 128> name{};
    if (ptsname_r(master_, name.data(), name.size()) != 0)
        throw std::runtime_error("no pseudo-terminal name for the simulated controller");
    slavePath_ = name.data();

    slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("cannot open " + slavePath_);
    // Raw from the start: an echoing line would hand the controller's answers back to it.
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);

    if (pipe2(wake_.data(), O_CLOEXEC) != 0)
        throw std::runtime_error("no wake-up pipe for the simulated controller");
    thread_ = std::thread(&SimulatedController::Run, this);
}

SimulatedController::~SimulatedController() {
    [[maybe_unused]] const auto ignored = write(wake_[1], &StopSignal, 1);
    thread_.join();
    for (int fd : {master_, slave_, wake_[0], wake_[1]}) {
        if (fd >= 0) close(fd);
    }
}

void SimulatedController::SetBehaviour(const Behaviour& behaviour) {
    {
        const std::lock_guard lock(mutex_);
        behaviour_ = behaviour;
        sentSinceBehaviour_ = 0;
    }
    // A deaf controller must stop reading now, not after the next byte wakes it.
    [[maybe_unused]] const auto ignored = write(wake_[1], &NudgeSignal, 1);
}

void SimulatedController::StartModel(ConcreteModel model, double speed) {
    StartPour(std::make_unique<ConcreteModel>(model), speed);
}

void SimulatedController::StartPour(std::unique_ptr<PourModel> pour, double speed) {
    const std::lock_guard lock(mutex_);
    model_ = std::move(pour);
    modelSpeed_ = speed;
    modelTime_ = std::chrono::steady_clock::now();
    state_.readings = model_->Readings(state_.settings);
}

// Brings the model up to now under the settings that held since the last frame.
void SimulatedController::AdvanceModel() {
    const std::lock_guard lock(mutex_);
    if (!model_) return;
    const auto now = std::chrono::steady_clock::now();
    model_->Advance(PourModel::Minutes(std::chrono::duration<double>(now - modelTime_).count() *
                                       modelSpeed_ / 60),
                    state_.settings);
    modelTime_ = now;
    state_.readings = model_->Readings(state_.settings);
}

void SimulatedController::SetReadings(const std::array<std::uint8_t, 4>& readings) {
    const std::lock_guard lock(mutex_);
    state_.readings = readings;
}

void SimulatedController::SetSettings(const SimulatedSettings& settings) {
    const std::lock_guard lock(mutex_);
    state_.settings = settings;
}

SimulatedController::State SimulatedController::Snapshot() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

std::optional<double> SimulatedController::Air() const {
    const std::lock_guard lock(mutex_);
    return model_ ? std::optional(model_->Air()) : std::nullopt;
}

std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> SimulatedController::TakeTraffic() {
    const std::lock_guard lock(mutex_);
    return {std::exchange(state_.received, {}), std::exchange(state_.sent, {})};
}

bool SimulatedController::WaitReadable(std::optional<std::chrono::nanoseconds> timeout) {
    bool deaf = false;
    {
        const std::lock_guard lock(mutex_);
        deaf = behaviour_.deaf;
    }
    // A deaf controller leaves the line alone and looks again now and then whether it still is.
    std::array<pollfd, 2> fds{{{deaf ? -1 : master_, POLLIN, 0}, {wake_[0], POLLIN, 0}}};
    if (deaf && !timeout) timeout = std::chrono::milliseconds(10);
    timespec limit{};
    if (timeout) {
        limit.tv_sec = static_cast<time_t>(timeout->count() / 1'000'000'000);
        limit.tv_nsec = static_cast<long>(timeout->count() % 1'000'000'000);
    }
    if (ppoll(fds.data(), fds.size(), timeout ? &limit : nullptr, nullptr) <= 0) return false;
    if (fds[1].revents != 0) {
        char signal = StopSignal;
        if (read(wake_[0], &signal, 1) != 1 || signal == StopSignal) stopping_ = true;
        return false;
    }
    return (fds[0].revents & POLLIN) != 0;
}

void SimulatedController::Drain() {
    std::array<std::uint8_t, 256> chunk{};
    const ssize_t got = read(master_, chunk.data(), chunk.size());
    if (got <= 0) return;
    if (pending_.empty()) {
        arrival_ = std::chrono::steady_clock::now();
        if (answered_ && arrival_ - *answered_ < PauseAfterAnswer) {
            const std::lock_guard lock(mutex_);
            ++state_.framesTooSoon;
        }
    }
    pending_.insert(pending_.end(), chunk.begin(), chunk.begin() + got);
    const std::lock_guard lock(mutex_);
    state_.received.insert(state_.received.end(), chunk.begin(), chunk.begin() + got);
}

bool SimulatedController::WaitForFrame(std::size_t length) {
    while (pending_.size() < length) {
        const auto left = arrival_ + FrameGap - std::chrono::steady_clock::now();
        if (left.count() <= 0 || !WaitReadable(left)) return false;
        Drain();
    }
    return true;
}

void SimulatedController::Run() {
    // A paced byte's deadline is met within microseconds, not the default 50 µs of timer slack.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    while (master_ >= 0 && !stopping_) {
        if (WaitReadable(std::nullopt)) Drain();
        Handle();
    }
}

void SimulatedController::Handle() {
    while (!pending_.empty() && master_ >= 0 && !stopping_) {
        AdvanceModel();
        const std::uint8_t command = pending_.front();
        if (command == StatusRequest) {
            pending_.erase(pending_.begin());
            RecordLine();
            Answer(Shaped(StatusPayload()), 1);
        } else if (command == ParameterWrite) {
            if (!WaitForFrame(ParameterFrame)) return;
            RecordLine();
            {
                const std::lock_guard lock(mutex_);
                if (std::uint8_t* setting = SettingAt(state_.settings, pending_[1], pending_[2]))
                    *setting = pending_[3];
            }
            pending_.erase(pending_.begin(), pending_.begin() + ParameterFrame);
            Answer({ParameterAck}, ParameterFrame);
        } else if (command == ReadingsOrClock) {
            WaitForFrame(ClockFrame);
            if (stopping_) return;
            RecordLine();
            if (pending_.size() >= ClockFrame) {
                const std::uint8_t index = pending_[1];
                if (index >= 1 && index <= 6) {
                    const std::lock_guard lock(mutex_);
                    state_.clock[index - 1] = pending_[2];
                }
                pending_.erase(pending_.begin(), pending_.begin() + ClockFrame);
                Answer({ClockAck}, ClockFrame);
            } else {
                pending_.erase(pending_.begin());
                Answer(Shaped(ReadingsPayload()), 1);
            }
        } else {
            pending_.erase(pending_.begin());
        }
    }
}

std::vector<std::uint8_t> SimulatedController::StatusPayload() const {
    const std::lock_guard lock(mutex_);
    const auto& r = state_.readings;
    const SimulatedSettings& s = state_.settings;
    return {r[0],           r[1],    r[2],       r[3],          s.heatingAllowed,
            s.illumination, s.power, s.setpoint, s.noHeatLimit, s.hysteresis};
}

std::vector<std::uint8_t> SimulatedController::ReadingsPayload() const {
    const std::lock_guard lock(mutex_);
    const auto& r = state_.readings;
    return {r[0], r[1], r[3]};
}

// The length byte followed by the payload, bent into the shape the behaviour asks for.
std::vector<std::uint8_t> SimulatedController::Shaped(std::vector<std::uint8_t> payload) const {
    const std::lock_guard lock(mutex_);
    if (behaviour_.replyLength) payload.resize(*behaviour_.replyLength, 0);
    std::vector<std::uint8_t> reply{static_cast<std::uint8_t>(payload.size())};
    const std::size_t carried = behaviour_.halfReply ? payload.size() / 2 : payload.size();
    reply.insert(reply.end(), payload.begin(), payload.begin() + carried);
    return reply;
}

// Paced, the answer starts only once the frame it answers would have come down the line.
void SimulatedController::Answer(std::vector<std::uint8_t> bytes, std::size_t frameLength) {
    Behaviour behaviour;
    {
        const std::lock_guard lock(mutex_);
        behaviour = behaviour_;
    }
    if (behaviour.silent ||
        (behaviour.silentFrom && std::chrono::steady_clock::now() >= *behaviour.silentFrom))
        return;
    const bool acknowledgement =
        bytes.size() == 1 && (bytes[0] == ParameterAck || bytes[0] == ClockAck);
    if (acknowledgement && behaviour.floodInsteadOfAck.count() > 0) {
        const auto strays = static_cast<std::size_t>(behaviour.floodInsteadOfAck / ByteTime);
        bytes.assign(std::max<std::size_t>(strays, 1), 'x');
        behaviour.paced = true;
    } else if (acknowledgement) {
        bytes.insert(bytes.begin(), behaviour.strayBeforeAck.begin(),
                     behaviour.strayBeforeAck.end());
    }
    if (behaviour.answerDelay.count() > 0) std::this_thread::sleep_for(behaviour.answerDelay);

    const auto now = std::chrono::steady_clock::now();
    const auto heard = arrival_ + ByteTime * static_cast<long>(frameLength);
    const auto start = behaviour.paced ? std::max(now, heard) : now;
    // Taken before each write: a write that returns late must not make the program's pause after
    // the byte look short.
    std::chrono::steady_clock::time_point lastWrite = now;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bool hangUp = false;
        {
            const std::lock_guard lock(mutex_);
            hangUp =
                behaviour.hangUpAfterBytes && sentSinceBehaviour_ >= *behaviour.hangUpAfterBytes;
            state_.hungUp = hangUp;
        }
        if (hangUp) {
            HangUp();
            return;
        }
        if (behaviour.paced) std::this_thread::sleep_until(start + ByteTime * (i + 1));
        lastWrite = std::chrono::steady_clock::now();
        if (write(master_, &bytes[i], 1) != 1) return;
        const std::lock_guard lock(mutex_);
        state_.sent.push_back(bytes[i]);
        ++sentSinceBehaviour_;
    }
    // The program pauses after an acknowledgement before its next frame; after a reply it closes.
    if (acknowledgement)
        answered_ = lastWrite;
    else
        answered_.reset();
}

void SimulatedController::RecordLine() {
    termios line{};
    // On Linux the master side reports the slave's settings.
    if (tcgetattr(master_, &line) != 0) return;
    const std::lock_guard lock(mutex_);
    state_.line = LineSettings{
        .baudRate = BaudOf(cfgetospeed(&line)),
        .dataBits = DataBitsOf(line.c_cflag),
        .stopBits = (line.c_cflag & CSTOPB) != 0 ? 2 : 1,
        .parity = (line.c_cflag & PARENB) != 0,
    };
}

void SimulatedController::HangUp() {
    close(master_);
    close(slave_);
    master_ = -1;
    slave_ = -1;
    pending_.clear();
}
