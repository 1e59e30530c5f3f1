// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "link/D2XXUnit.h"
#include "recording_notices.h"
#include "scripted_driver.h"

// Installs a scripted driver and a notice recorder, and puts the device link's state back to
// how the program starts, so that no test sees another's bytes.
class LinkFixture : public testing::Test {
  protected:
    void SetUp() override {
        driver = std::make_shared<ScriptedDriver>();
        ftdi::InstallDriver(driver);
        InstallNotices(notices);
        RxBuffer.fill(0);
        TxBuffer.fill(0);
        LinkBaudRate = 0;
        LinkWordLength = 0;
        LinkStopBits = 0;
        LinkParity = 0;
        LastDriverStatus = 0;
        ErrorReportsEnabled = true;
    }
    void TearDown() override {
        ftdi::InstallDriver(nullptr);
        UninstallNotices();
    }

    std::shared_ptr<ScriptedDriver> driver;
    RecordingNotices notices;
};
