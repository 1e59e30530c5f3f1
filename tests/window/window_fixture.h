// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <memory>

#include "controller/protocol.h"
#include "exchange_wait.h"
#include "fixed_environment.h"
#include "link_fixture.h"
#include "window/pokus1.h"

// A window in the fixed environment over the scripted driver.
class WindowFixture : public LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        form = std::make_unique<TForm1>(FixedEnvironment(notices));
        form->UseExchangeSettings({.timeLimit = std::chrono::milliseconds(100)});
    }
    void TearDown() override {
        form.reset();
        LinkFixture::TearDown();
    }

    template <typename T>
    T* Find(const char* name) const {
        T* found = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton* Button(const char* name) const { return Find<QPushButton>(name); }
    QRadioButton* Radio(const char* name) const { return Find<QRadioButton>(name); }
    QSlider* Bar(const char* name) const { return Find<QSlider>(name); }
    QString Caption(const char* name) const { return Find<QLabel>(name)->text(); }
    QTimer* Timer(const char* name) const { return Find<QTimer>(name); }

    // Clicks, and lets an exchange the click started run to its end.
    void Click(const char* name) const {
        QTest::mouseClick(Button(name), Qt::LeftButton);
        WaitForExchange(*form);
    }
    // Clicks on the indicator: only the indicator and the caption take a click.
    void Select(const char* name) const {
        QRadioButton* radio = Radio(name);
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
    }

    // The controller answers a status request with these ten bytes and acknowledges writes;
    // every frame it takes is logged among the notices, so that beeps can be placed.
    void ControllerAnswers(ScriptedDriver::Bytes status) {
        status.insert(status.begin(), static_cast<std::uint8_t>(status.size()));
        driver->answer = [this, status](std::span<const std::uint8_t> frame) {
            notices.Log("frame");
            if (frame.size() == 1) return status;
            return ScriptedDriver::Bytes{frame[0] == ParameterWrite ? ParameterAck : ClockAck};
        };
    }

    void DeviceMissing() { driver->openStatus = ftdi::status::DeviceNotFound; }

    std::unique_ptr<TForm1> form;
};
