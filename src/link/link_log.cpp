#include "link/link_log.h"

Q_LOGGING_CATEGORY(lcLink, "ovladani.link", QtInfoMsg)
