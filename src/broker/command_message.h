// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// A message on the pour's command topic, as the broker delivered it.
struct CommandMessage {
    QByteArray payload;
    bool retained = false;  // left on the broker, or published with the retain flag
    std::optional<QString> responseTopic;
    QByteArray correlation;
};

// One answer to a command: it goes to the pour's result topic and, when the command asked for
// it, to its response topic with its correlation data.
struct CommandAnswer {
    QByteArray payload;
    std::optional<QString> responseTopic;
    QByteArray correlation;
};
