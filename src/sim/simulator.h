// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/concrete_model.h"

// The controller's side of the protocol on the master side of a pseudo-terminal, on a thread of
// its own. The program under test opens the slave side with its real serial code.
class SimulatedController {
  public:
    // How the controller misbehaves; the default is a controller that answers every frame.
    struct Behaviour {
        bool silent = false;                          // takes every frame, answers none
        std::optional<std::uint8_t> replyLength;      // replies with this length byte and as many
                                                      // bytes (cut or padded with zeros)
        bool halfReply = false;                       // the length byte promises more than comes
        std::vector<std::uint8_t> strayBeforeAck;     // sent ahead of every acknowledgement
        std::optional<std::size_t> hangUpAfterBytes;  // hangs up once it has sent this many
        bool paced = false;                           // sends at the real 9600 baud
        std::chrono::milliseconds answerDelay{0};     // answers this late
        std::chrono::milliseconds floodInsteadOfAck{0};  // sends stray bytes at 9600 baud for
                                                         // this long instead of acknowledging
        bool deaf = false;  // stops reading the line, which then fills up and takes no more
        // Answers until then, and from then on none, as silent does.
        std::optional<std::chrono::steady_clock::time_point> silentFrom;
    };

    // The line settings the slave side had when the last frame came in.
    struct LineSettings {
        unsigned baudRate = 0;
        int dataBits = 0;
        int stopBits = 0;
        bool parity = false;
    };

    struct State {
        // Concrete temperature, ambient whole, ambient fraction, line current.
        std::array<std::uint8_t, 4> readings{};
        SimulatedSettings settings;
        // Minute, hour, second, month, year, day: clock indices 1 to 6.
        std::array<std::uint8_t, 6> clock{};
        std::vector<std::uint8_t> received;
        std::vector<std::uint8_t> sent;
        std::optional<LineSettings> line;
        bool hungUp = false;
        // Frames that came sooner than the controller's pause after its previous answer.
        std::size_t framesTooSoon = 0;
    };

    // The pause the controller needs after its answer before it looks at the line again.
    static constexpr std::chrono::milliseconds PauseAfterAnswer{1};

    SimulatedController();  // throws std::runtime_error when no pseudo-terminal can be had
    ~SimulatedController();
    SimulatedController(const SimulatedController&) = delete;
    SimulatedController& operator=(const SimulatedController&) = delete;

    const std::string& SlavePath() const { return slavePath_; }

    void SetBehaviour(const Behaviour& behaviour);
    // From now on the readings follow a model of heated concrete, its clock running `speed`
    // times as fast as the wall clock.
    void StartModel(ConcreteModel model, double speed);
    // The same for any pour model.
    void StartPour(std::unique_ptr<PourModel> pour, double speed);
    void SetReadings(const std::array<std::uint8_t, 4>& readings);
    void SetSettings(const SimulatedSettings& settings);
    State Snapshot() const;
    // The air the model's pour lives in now, signed; none before a model is started.
    std::optional<double> Air() const;
    // The bytes received and sent so far, which are then forgotten: a long run keeps no log.
    std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> TakeTraffic();

  private:
    void Run();
    // False when the time ran out or the controller is told to stop; the latter sets stopping_.
    bool WaitReadable(std::optional<std::chrono::nanoseconds> timeout);
    void Drain();
    void Handle();
    bool WaitForFrame(std::size_t length);
    void Answer(std::vector<std::uint8_t> bytes, std::size_t frameLength);
    std::vector<std::uint8_t> StatusPayload() const;
    std::vector<std::uint8_t> ReadingsPayload() const;
    std::vector<std::uint8_t> Shaped(std::vector<std::uint8_t> payload) const;
    void RecordLine();
    void HangUp();
    void AdvanceModel();

    int master_ = -1;
    int slave_ = -1;  // held open so the line keeps its settings and never reads as hung up
    std::array<int, 2> wake_{-1, -1};
    std::string slavePath_;
    std::vector<std::uint8_t> pending_;
    std::chrono::steady_clock::time_point arrival_;  // when the first pending byte came in
    std::optional<std::chrono::steady_clock::time_point> answered_;  // when the last answer ended
    bool stopping_ = false;

    mutable std::mutex mutex_;
    Behaviour behaviour_;
    State state_;
    std::size_t sentSinceBehaviour_ = 0;
    std::unique_ptr<PourModel> model_;
    double modelSpeed_ = 1;
    std::chrono::steady_clock::time_point modelTime_;

    std::thread thread_;
};
