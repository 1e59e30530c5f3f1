// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_sessions.h"

#include <QRandomGenerator>
#include <algorithm>
#include <array>

namespace {

// Keeps the page's logins and the counts of failed ones in memory, with the time handed in by the
// caller so that no clock is read here. Open makes the token that Find later looks up, and both
// drop sessions that have ended. For a login, Wait tells whether the try must be held back; its
// outcome then goes to Failed or Succeeded, which change the two counts that Wait reads.
constexpr std::size_t TokenBytes = 32;
// Past this many entries the oldest failures are forgotten: a flood of made-up names fills no
// memory.
constexpr std::size_t MostFailuresKept = 10'000;
// A count of failures is forgotten this long after the last of them.
constexpr qint64 FailuresForgotten = 24 * 3'600'000LL;

// Eight 32-bit words give the 32 bytes; without its padding the text is 43 characters, of letters,
// digits, '-' and '_', which a cookie carries unquoted.
QByteArray RandomToken() {
    std::array<std::uint32_t, TokenBytes / 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.data()), TokenBytes)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

}  // namespace

QByteArray OfficeSessions::Open(const QString& user, qint64 nowMsecs) {
    // Find drops an ended session only when its token comes back, so those whose browser is gone
    // are swept here.
    std::erase_if(sessions_,
                  [nowMsecs](const auto& entry) { return entry.second.ends <= nowMsecs; });
    const QByteArray token = RandomToken();
    sessions_[token] = {
        user, RandomToken(),
        nowMsecs + std::chrono::duration_cast<std::chrono::milliseconds>(length_).count()};
    return token;
}

// The pointer leads into the map: it holds until that session is erased, which a later Open, Close
// or CloseAllOf may do.
const OfficeSessions::Session* OfficeSessions::Find(const QByteArray& token, qint64 nowMsecs) {
    const auto found = sessions_.find(token);
    if (found == sessions_.end()) return nullptr;
    if (found->second.ends <= nowMsecs) {
        sessions_.erase(found);
        return nullptr;
    }
    return &found->second;
}

void OfficeSessions::CloseAllOf(const QString& user) {
    std::erase_if(sessions_, [&user](const auto& entry) { return entry.second.user == user; });
}

// The fifth failure gives 30 s, the sixth 60 s, the ninth 480 s; from the tenth on, 30 << 5 = 960
// s is cut to 900 s. The cap of 5 also keeps the shift small, however high the count.
std::chrono::seconds OfficeSessions::Pause(int count) {
    const int beyond = std::min(count - FreeFailures - 1, 5);
    return std::min(std::chrono::seconds(30 << std::max(0, beyond)), std::chrono::seconds(900));
}

std::optional<std::chrono::seconds> OfficeSessions::WaitFor(
    const std::map<QString, Failures>& failures, const QString& key, qint64 nowMsecs) const {
    const auto found = failures.find(key);
    if (found == failures.end() || found->second.count <= FreeFailures) return std::nullopt;
    const qint64 until =
        found->second.last +
        std::chrono::duration_cast<std::chrono::milliseconds>(Pause(found->second.count)).count();
    if (until <= nowMsecs) return std::nullopt;
    // Rounded up, so that a wait of 1 ms is told as 1 s and not as 0.
    return std::chrono::seconds((until - nowMsecs + 999) / 1000);
}

std::optional<std::chrono::seconds> OfficeSessions::Wait(const QString& address,
                                                         const QString& name,
                                                         qint64 nowMsecs) const {
    const auto a = WaitFor(byAddress_, address, nowMsecs);
    const auto b = WaitFor(byName_, name, nowMsecs);
    // Both must have passed, so the longer one counts.
    if (a && b) return std::max(*a, *b);
    return a ? a : b;
}

bool OfficeSessions::Failed(const QString& address, const QString& name, qint64 nowMsecs) {
    bool starts = false;
    for (auto* failures : {&byAddress_, &byName_}) {
        std::erase_if(*failures, [nowMsecs](const auto& entry) {
            return entry.second.last + FailuresForgotten < nowMsecs;
        });
        if (failures->size() >= MostFailuresKept) failures->erase(failures->begin());
        Failures& counted = (*failures)[failures == &byAddress_ ? address : name];
        ++counted.count;
        counted.last = nowMsecs;
        // True at the fifth failure alone, not at the sixth or later, for the address or for the
        // name.
        starts |= counted.count == FreeFailures + 1;
    }
    return starts;
}

void OfficeSessions::Succeeded(const QString& address, const QString& name) {
    byAddress_.erase(address);
    byName_.erase(name);
}
