// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/escaped.h"

#include <gtest/gtest.h>

namespace {

// Checks that text from outside is made fit for one log line: control characters, backslashes and
// direction marks come out as visible escapes, while ordinary accented letters stay.
struct EscapedCase {
    const char16_t* text;
    const char* shown;
};

class EscapedTest : public testing::TestWithParam<EscapedCase> {};

TEST_P(EscapedTest, NothingFromOutsideEndsOrTurnsALogLine) {
    EXPECT_EQ(Escaped(QString::fromUtf16(GetParam().text), 12).toStdString(), GetParam().shown);
}

// The last row tests the limit of 12 handed in above: sixteen characters come out as the first
// twelve and an ellipsis.
INSTANTIATE_TEST_SUITE_P(Table, EscapedTest,
                         testing::Values(EscapedCase{u"strop-2np", "strop-2np"},
                                         EscapedCase{u"a\nb\rc\td", "a\\nb\\rc\\td"},
                                         EscapedCase{u"\x1b[31mred", "\\x1b[31mred"},
                                         EscapedCase{u"back\\slash", "back\\\\slash"},
                                         EscapedCase{u"\u202Eevil", "\\u202eevil"},
                                         EscapedCase{u"Údolní 5", "Údolní 5"},
                                         EscapedCase{u"0123456789abcdef", "0123456789ab…"}));

}  // namespace
