// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/link_log.h"

// Debug messages stay off until a logging rule enables them.
Q_LOGGING_CATEGORY(lcLink, "ovladani.link", QtInfoMsg)
