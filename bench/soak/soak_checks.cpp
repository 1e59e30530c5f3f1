// SPDX-License-Identifier: GPL-3.0-or-later
#include "soak_checks.h"

#include <QList>
#include <algorithm>

#include "controller/protocol.h"
#include "controller/values.h"

// Turns raw evidence from a soak run into results: statm text into kilobytes, and the received
// byte stream into a list of mismatches with the held settings.
long ResidentKbOfStatm(const QByteArray& statm, long pageSize) {
    const QList<QByteArray> fields = statm.trimmed().split(' ');
    // The second field counts resident pages: 1200 pages of 4096 bytes give 4800 kB.
    return fields.size() < 2 ? 0 : fields[1].toLong() * pageSize / 1024;
}

std::vector<std::string> SentFrameProblems(const ControllerSettings& held,
                                           std::span<const std::uint8_t> received) {
    std::vector<std::string> problems;
    for (std::size_t at = 0; at + ParameterWriteLength <= received.size();
         at += ParameterWriteLength) {
        if (received[at] != ParameterWrite) {
            problems.emplace_back("a frame that is no parameter write reached the controller");
            // With a wrong first byte the frame boundaries are lost, so later bytes cannot be
            // judged.
            return problems;
        }
        const auto address = std::find_if(
            ParameterOrder.begin(), ParameterOrder.end(), [&](const ParameterAddress& a) {
                return a.group == received[at + 1] && a.index == received[at + 2];
            });
        // The end test must come first, as address is dereferenced after it.
        if (address == ParameterOrder.end() ||
            received[at + 3] != static_cast<std::uint8_t>(held.*address->setting))
            problems.emplace_back("a wrong value was sent to the controller");
    }
    return problems;
}
