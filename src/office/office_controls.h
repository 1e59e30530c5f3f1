// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QString>
#include <vector>

#include "broker/broker_connection.h"
#include "broker/broker_link.h"

// The controls Home Assistant offers for each pour (its settings, its clock, the plan's
// resumption), announced by the office and never by a site: a site's user may announce its
// sensors only, so that no site can aim a control, which Home Assistant sends as the office,
// at another pour. A pour whose description says it takes commands gets them; one that does not,
// or whose description was cleared, has them taken away (empty retained messages).
std::vector<OutgoingMessage> ControlAnnouncements(const BrokerConnection& office,
                                                  const QString& pour,
                                                  const QJsonObject& description);
