// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_users.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// --add-user writes a person with a salted Argon2id hash into a file only its owner may read;
// the service reads the person back, and only the right password matches. Adding the name
// again replaces the person, the others stay.
TEST(OfficeUsersTest, APersonWrittenIsReadBackWithAHashOnlyTheirPasswordMatches) {
    QTemporaryDir folder;
    const QString path = folder.filePath("users.toml");
    // WriteUser hands back an error text or nothing, so false here means the person was written;
    // the lines below need both writes to have worked.
    ASSERT_FALSE(WriteUser(path, {.name = "novak", .role = Role::Operator, .pours = {"strop-2np"}},
                           "správné heslo"));
    ASSERT_FALSE(WriteUser(path, {.name = "dvorak", .role = Role::Viewer}, "jine-heslo"));
    // The permissions are compared whole, so one extra bit for the group or others fails the test.
    // Qt reports the owner's bits and the current user's bits separately, and the test's process
    // is both.
    EXPECT_EQ(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadUser | QFileDevice::WriteUser);
    auto read = ReadUsers(path);
    // ReadUsers gives either the people or an error text; the text is fetched only when the
    // assertion fails, when the variant does hold it.
    ASSERT_TRUE(std::holds_alternative<std::vector<OfficeUser>>(read))
        << std::get<QString>(read).toStdString();
    std::vector<OfficeUser> users = std::get<std::vector<OfficeUser>>(read);
    // The size is asserted before any indexing, so a short list ends the test instead of being
    // read past its end.
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].name, "novak");
    EXPECT_EQ(users[0].role, Role::Operator);
    EXPECT_EQ(users[0].pours, QStringList{"strop-2np"});
    EXPECT_TRUE(users[0].hash.startsWith("$argon2id$"));
    EXPECT_TRUE(PasswordMatches(users[0].hash, "správné heslo"));
    // The same words without their accents are other bytes, so they must not match; the next line
    // tries one person's password on the other's hash.
    EXPECT_FALSE(PasswordMatches(users[0].hash, "spravne heslo"));
    EXPECT_FALSE(PasswordMatches(users[1].hash, "správné heslo"));
    // The same password twice gives two hashes: each has its own salt.
    EXPECT_NE(HashPassword("správné heslo"), HashPassword("správné heslo"));

    // The replaced person moves behind those who stay: novak was at index 0 and is at 1
    // afterwards, with dvorak at 0. The old password must stop matching too.
    ASSERT_FALSE(
        WriteUser(path, {.name = "novak", .role = Role::Admin, .pours = {"*"}}, "nove-heslo"));
    users = std::get<std::vector<OfficeUser>>(ReadUsers(path));
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].name, "dvorak");
    EXPECT_EQ(users[1].role, Role::Admin);
    EXPECT_TRUE(PasswordMatches(users[1].hash, "nove-heslo"));
    EXPECT_FALSE(PasswordMatches(users[1].hash, "správné heslo"));

    EXPECT_FALSE(RemoveUser(path, "dvorak"));
    users = std::get<std::vector<OfficeUser>>(ReadUsers(path));
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].name, "novak");
    // Removing is not silent when repeated: the first call took dvorak out and returned no error,
    // the second finds nobody and says so.
    EXPECT_EQ(RemoveUser(path, "dvorak"), "dvorak: no such user");

    // Each refusal has one cause only: this password has 11 characters, so just the capital and
    // the accent in the name are at fault. Below, the name is fine and the password has 6
    // characters, two too few.
    EXPECT_EQ(WriteUser(path, {.name = "Novák", .role = Role::Viewer}, "dost-dlouhe"),
              "Novák: 1 to 64 of a-z, 0-9, '.', '_' and '-' are needed");
    EXPECT_EQ(WriteUser(path, {.name = "kratky", .role = Role::Viewer}, "kratke"),
              "the password needs 8 characters at least");
}

struct BadUsersCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* what;
    const char* text;
    // The message without the file's path, which differs on every run because the folder is
    // temporary.
    const char* said;
};

class BadUsersFileTest : public testing::TestWithParam<BadUsersCase> {};

TEST_P(BadUsersFileTest, IsRefusedWithItsLine) {
    QTemporaryDir folder;
    const QString path = folder.filePath("users.toml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GetParam().text);
    // Closing flushes the text to disk before ReadUsers opens the same path on its own.
    file.close();
    auto read = ReadUsers(path);
    ASSERT_TRUE(std::holds_alternative<QString>(read));
    EXPECT_EQ(std::get<QString>(read), path + GetParam().said);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadUsersFileTest,
    testing::Values(
        BadUsersCase{"role", "[[user]]\nname = \"a\"\nrole = \"boss\"\nhash = \"$argon2id$x\"\n",
                     ":3: [[user]] role: viewer, operator or admin is needed"},
        BadUsersCase{"name", "[[user]]\nname = \"A B\"\nrole = \"viewer\"\n",
                     ":2: [[user]] name: 1 to 64 of a-z, 0-9, '.', '_' and '-' are needed"},
        BadUsersCase{"hash", "[[user]]\nname = \"a\"\nrole = \"viewer\"\nhash = \"heslo\"\n",
                     ":4: [[user]] hash: an Argon2id hash is needed (--add-user makes one)"},
        BadUsersCase{"no_hash", "[[user]]\nname = \"a\"\nrole = \"viewer\"\n",
                     ":1: [[user]] hash: a hash is needed"},
        BadUsersCase{"unknown_key",
                     "[[user]]\nname = \"a\"\nrole = \"viewer\"\npassword = \"heslo\"\n",
                     ":4: [[user]] password: unknown key"},
        BadUsersCase{"twice",
                     "[[user]]\nname = \"a\"\nrole = \"viewer\"\nhash = \"$argon2id$x\"\n"
                     "[[user]]\nname = \"a\"\nrole = \"admin\"\nhash = \"$argon2id$x\"\n",
                     ":5: [[user]] name: a is given twice"},
        BadUsersCase{"other_table", "[users]\nname = \"a\"\n",
                     ":1: users: only [[user]] tables are known here"}),
    [](const auto& info) { return std::string(info.param.what); });

// A viewer acts on nothing; an operator or admin on the pours given to them, by name, by "*" or
// by their site.
TEST(OfficeUsersTest, MayActOnlyOnWhatIsGiven) {
    // Given every pour on purpose: the role alone must refuse the viewer.
    const OfficeUser viewer{.name = "v", .role = Role::Viewer, .pours = {"*"}};
    const OfficeUser one{.name = "o", .role = Role::Operator, .pours = {"strop"}};
    const OfficeUser site{.name = "s", .role = Role::Operator, .sites = {"Dlouhá"}};
    const OfficeUser all{.name = "a", .role = Role::Admin, .pours = {"*"}};
    // The cases refer to the people above instead of copying them, so those must outlive the
    // table. The site person is refused both at another site and for a pour with no site.
    const struct {
        const OfficeUser& user;
        const char* pour;
        const char* site;
        bool may;
    } cases[] = {
        {viewer, "strop", "Dlouhá", false}, {one, "strop", "", true},
        {one, "zed", "Dlouhá", false},      {site, "zed", "Dlouhá", true},
        {site, "zed", "Krátká", false},     {site, "zed", "", false},
        {all, "cokoli", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MayAct(c.user, c.pour, c.site), c.may)
            << c.user.name.toStdString() << " " << c.pour;
}

}  // namespace
