// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_controls.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

BrokerConnection Office() {
    BrokerConnection connection;
    connection.topicPrefix = QStringLiteral("ovladani");
    connection.discoveryPrefix = QStringLiteral("homeassistant");
    return connection;
}

// What the description says decides the controls: a pour that takes commands gets them (the
// plan's resumption only where it plans), one that does not, or whose description was cleared,
// has every control taken away; each is retained, under the pour's own device.
TEST(OfficeControlsTest, ThePoursDescriptionDecidesItsControls) {
    const QString resume = "homeassistant/button/ovladani_strop/set_plan_apply/config";
    const QString heating = "homeassistant/switch/ovladani_strop/set_heating_allowed/config";
    const struct {
        const char* what;
        QJsonObject description;
        bool heating;
        bool resume;
    } cases[] = {
        {"commands and a plan", {{"takes_commands", true}, {"plans", true}}, true, true},
        {"commands", {{"takes_commands", true}, {"plans", false}}, true, false},
        {"no commands", {{"takes_commands", false}, {"plans", true}}, false, false},
        {"an older monitor's description", {{"name", "strop"}}, false, false},
        {"cleared", {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<QString, QByteArray> announced;
        for (const OutgoingMessage& message :
             ControlAnnouncements(Office(), "strop", c.description)) {
            EXPECT_TRUE(message.retain) << message.topic.toStdString();
            announced.emplace(message.topic, message.payload);
        }
        ASSERT_TRUE(announced.contains(heating));
        ASSERT_TRUE(announced.contains(resume));
        EXPECT_EQ(!announced.at(heating).isEmpty(), c.heating);
        EXPECT_EQ(!announced.at(resume).isEmpty(), c.resume);
        if (c.heating) {
            const QJsonObject config = QJsonDocument::fromJson(announced.at(heating)).object();
            EXPECT_EQ(config.value("command_topic").toString(), "ovladani/strop/set");
            EXPECT_EQ(config.value("device").toObject().value("identifiers").toArray().first(),
                      "ovladani_strop");
        }
    }
}

}  // namespace
