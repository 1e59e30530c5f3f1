// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// Causes and traces of the link, on stderr: the system's own reason for a failed call always,
// and every driver call with its status when QT_LOGGING_RULES=ovladani.link.debug=true.
Q_DECLARE_LOGGING_CATEGORY(lcLink)
