// SPDX-License-Identifier: GPL-3.0-or-later
// The udev rule read as udev reads it: every key in its known form, and the devices it matches.
// udevadm verify does the first part where systemd is new enough; this test runs everywhere.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <map>

namespace {

struct Key {
    QString name;       // SUBSYSTEM, ATTRS{idVendor}, TAG, ENV{ID_MM_DEVICE_IGNORE}
    QString operation;  // ==, !=, =, +=
    QString value;
};

// The rule lines of the file, each split into its keys; fails the test on a line udev would not
// take.
std::vector<std::vector<Key>> Rules() {
    QFile file(QStringLiteral(OVLADANI_UDEV_RULE));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << OVLADANI_UDEV_RULE;
    static const QRegularExpression key(QStringLiteral(
        R"re(\s*([A-Z_]+(?:\{[A-Za-z0-9_]+\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(,|$))re"));
    std::vector<std::vector<Key>> rules;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(u'#')) continue;
        std::vector<Key> keys;
        qsizetype at = 0;
        while (!line.mid(at).trimmed().isEmpty()) {
            const QRegularExpressionMatch match =
                key.match(line, at, QRegularExpression::NormalMatch,
                          QRegularExpression::AnchorAtOffsetMatchOption);
            EXPECT_TRUE(match.hasMatch()) << "udev would not take: " << line.mid(at).toStdString();
            if (!match.hasMatch()) break;
            keys.push_back({match.captured(1), match.captured(2), match.captured(3)});
            at = match.capturedEnd();
        }
        rules.push_back(keys);
    }
    return rules;
}

// What udev knows of a tty device and its USB parents.
using Device = std::map<QString, QString>;

// The rule's match keys against a device; its assignments when they all hold.
std::map<QString, QString> Apply(const std::vector<Key>& rule, const Device& device) {
    std::map<QString, QString> assigned;
    for (const Key& key : rule) {
        const bool match = key.operation == u"==" || key.operation == u"!=";
        if (!match) {
            assigned[key.name] = key.value;
            continue;
        }
        const auto found = device.find(key.name);
        const bool equal = found != device.end() && key.value.split(u'|').contains(found->second);
        if (equal != (key.operation == u"==")) return {};
    }
    return assigned;
}

TEST(UdevRuleTest, EveryKeyIsInAFormUdevTakes) {
    const auto rules = Rules();
    ASSERT_EQ(rules.size(), 1u);
    // TAG="uaccess" would clear the tags earlier rules gave the device; TAG+= adds to them.
    static const std::map<QString, QString> operations{{"SUBSYSTEM", "=="},
                                                       {"ATTRS{idVendor}", "=="},
                                                       {"ATTRS{idProduct}", "=="},
                                                       {"TAG", "+="},
                                                       {"ENV{ID_MM_DEVICE_IGNORE}", "="}};
    for (const Key& key : rules[0]) {
        SCOPED_TRACE(key.name.toStdString());
        ASSERT_TRUE(operations.contains(key.name));
        EXPECT_EQ(key.operation, operations.at(key.name));
    }
    EXPECT_EQ(rules[0].size(), operations.size());
}

struct DeviceCase {
    const char* what;
    Device device;
    bool granted;
};

class UdevMatchTest : public testing::TestWithParam<DeviceCase> {};

// A converter gets the desktop user's access and ModemManager's hands off; nothing else does.
TEST_P(UdevMatchTest, GrantsAccessToFtdiConvertersOnly) {
    const auto assigned = Apply(Rules().at(0), GetParam().device);
    if (GetParam().granted) {
        EXPECT_EQ(assigned, (std::map<QString, QString>{{"TAG", "uaccess"},
                                                        {"ENV{ID_MM_DEVICE_IGNORE}", "1"}}));
    } else {
        EXPECT_TRUE(assigned.empty());
    }
}

Device Tty(const char* vendor, const char* product) {
    return {{"SUBSYSTEM", "tty"}, {"ATTRS{idVendor}", vendor}, {"ATTRS{idProduct}", product}};
}

INSTANTIATE_TEST_SUITE_P(
    Devices, UdevMatchTest,
    testing::Values(DeviceCase{"FT232R", Tty("0403", "6001"), true},
                    DeviceCase{"FT2232", Tty("0403", "6010"), true},
                    DeviceCase{"FT4232", Tty("0403", "6011"), true},
                    DeviceCase{"FT232H", Tty("0403", "6014"), true},
                    DeviceCase{"FT-X", Tty("0403", "6015"), true},
                    DeviceCase{"other FTDI product", Tty("0403", "6002"), false},
                    DeviceCase{"Prolific converter", Tty("067b", "2303"), false},
                    DeviceCase{"FT232R's USB device, not its tty",
                               {{"SUBSYSTEM", "usb"},
                                {"ATTRS{idVendor}", "0403"},
                                {"ATTRS{idProduct}", "6001"}},
                               false},
                    DeviceCase{"serial port without USB", {{"SUBSYSTEM", "tty"}}, false}),
    [](const auto& info) {
        QString name = QString::fromLatin1(info.param.what);
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
        return name.toStdString();
    });

}  // namespace
