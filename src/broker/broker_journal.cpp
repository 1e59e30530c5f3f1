// SPDX-License-Identifier: GPL-3.0-or-later
#include "broker/broker_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "broker/broker_payloads.h"

namespace {

// Always the same length, so that each point is written over the last in place.
constexpr std::size_t PointLength = 20;

QString Reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

void BrokerJournal::Restart() {
    // Acknowledge ignores a point that is not beyond the current one; -1 lets the 0 through, so
    // the file is overwritten too.
    acknowledged_ = -1;
    Acknowledge(0);
}

std::variant<BrokerJournal, QString> BrokerJournal::Open(const QString& recordPath,
                                                         qint64 recordEnd) {
    const QByteArray path = QFile::encodeName(recordPath + QStringLiteral(".published"));
    const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (descriptor < 0) return QStringLiteral("%1.published: %2").arg(recordPath, Reason(errno));
    std::array<char, PointLength + 1> text{};
    const ssize_t got = ::pread(descriptor, text.data(), PointLength, 0);
    // Stays in force unless the file holds a full, purely numeric point within the record. With a
    // record of 1200 bytes, a stored 900 is taken and a stored 5000 gives 1200.
    qint64 acknowledged = recordEnd;
    if (got == static_cast<ssize_t>(PointLength)) {
        qint64 point = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + PointLength, point);
        if (error == std::errc() && end == text.data() + PointLength && point <= recordEnd)
            acknowledged = point;
    }
    // From here the journal owns the descriptor. Starting at -1 makes the next line write the
    // point even when it is 0.
    BrokerJournal journal(descriptor, -1);
    journal.Acknowledge(acknowledged);
    return journal;
}

// The moved-from journal is left with -1, so its destructor does not close the descriptor the new
// one uses.
BrokerJournal::BrokerJournal(BrokerJournal&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), acknowledged_(other.acknowledged_) {}

BrokerJournal::~BrokerJournal() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

// Not synced: after a power cut the broker may get a few readings twice, which its consumers
// drop by their time; nothing is lost.
void BrokerJournal::Acknowledge(qint64 through) {
    if (through <= acknowledged_) return;
    acknowledged_ = through;
    std::array<char, PointLength + 2> text{};
    // Zero-padded to PointLength: 1234 becomes 00000000000000001234. The largest qint64 has 19
    // digits, so a point never outgrows the field and no digits of an older one remain behind it.
    std::snprintf(text.data(), text.size(), "%020lld\n", static_cast<long long>(through));
    [[maybe_unused]] const ssize_t written = ::pwrite(descriptor_, text.data(), PointLength + 1, 0);
}

void RecordBacklog::Take(const CuringRecord& record, qint64 lineEnd) {
    // With a backlog from 100 to 300, a line ending at 100 is already acknowledged and skipped,
    // while one ending at 300 is still taken.
    if (Wanted(lineEnd))
        messages_.push_back(
            {RecordMessage::Kind::Reading, Compact(ReadingPayload(record)), Through(lineEnd)});
}

void RecordBacklog::TakeAlarm(const AlarmLine& alarm, qint64 lineEnd) {
    if (Wanted(lineEnd))
        messages_.push_back(
            {RecordMessage::Kind::Event, Compact(EventPayload(alarm)), Through(lineEnd)});
}
