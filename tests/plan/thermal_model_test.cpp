// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/thermal_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Pour {
    double loss;
    double gain;
    double hydration;
};

// A record as the controller would leave it: a minute apart, the concrete in whole degrees, the
// air in quarters, the heater switched by a set point and its hysteresis, the air swinging over
// the day.
std::vector<ThermalSample> Record(const Pour& pour, double hours, int setpoint) {
    std::vector<ThermalSample> samples;
    double concrete = 12;
    bool on = false;
    constexpr double Current = 16;
    for (int minute = 0; minute <= hours * 60; ++minute) {
        const double air = 5 + 3 * std::sin(2 * M_PI * minute / (24 * 60.0));
        if (concrete < setpoint - 2) on = true;
        if (concrete >= setpoint) on = false;
        samples.push_back(
            {minute * 60'000LL, std::round(concrete), std::round(air * 4) / 4, on ? Current : 0});
        // Ten steps a minute: the record's minute is coarse against the heater's switching.
        for (int step = 0; step < 10; ++step)
            concrete +=
                (pour.loss * (air - concrete) + pour.gain * (on ? Current : 0) + pour.hydration) /
                600;
    }
    return samples;
}

// The fit recovers a pour's constants from two days of its record, whole degrees and all: the
// loss and the heater within 15 %, the cement's heat within 0.25 °C/h (whole degrees blur it
// most: it and the loss both pull toward a settled temperature).
TEST(ThermalModelTest, TheFitRecoversAPoursConstantsFromItsRecord) {
    for (const Pour& pour : {Pour{0.3, 0.5, 0.2}, Pour{0.08, 0.15, 0.6}, Pour{0.5, 1.0, 0}}) {
        const std::variant<ThermalModel, QString> fitted = FitThermalModel(Record(pour, 48, 20));
        ASSERT_TRUE(std::holds_alternative<ThermalModel>(fitted))
            << std::get<QString>(fitted).toStdString();
        const ThermalModel& model = std::get<ThermalModel>(fitted);
        EXPECT_NEAR(model.loss, pour.loss, 0.15 * pour.loss) << pour.loss;
        EXPECT_NEAR(model.gain, pour.gain, 0.15 * pour.gain) << pour.gain;
        EXPECT_NEAR(model.hydration, pour.hydration, 0.25) << pour.loss;
        EXPECT_NEAR(model.heatingCurrent, 16, 0.01);
        EXPECT_LT(model.errorC, WorstErrorC);
        EXPECT_NEAR(model.hoursFitted, 48, 1);
    }
}

// Too little record, or one in which the heater never switched, gives no model, and says why.
TEST(ThermalModelTest, NoModelWithoutEnoughRecordOrWithoutTheHeaterSwitching) {
    const Pour pour{0.3, 0.5, 0.2};
    const std::variant<ThermalModel, QString> short_ = FitThermalModel(Record(pour, 6, 20));
    ASSERT_TRUE(std::holds_alternative<QString>(short_));
    EXPECT_EQ(std::get<QString>(short_),
              "the record holds 6.0 h of readings the fit can use; 12 h are needed");
    // A set point the concrete never falls below: the heater stays off.
    const std::variant<ThermalModel, QString> unheated = FitThermalModel(Record(pour, 48, 0));
    ASSERT_TRUE(std::holds_alternative<QString>(unheated));
    EXPECT_TRUE(std::get<QString>(unheated).startsWith("the heater was on in none or in all"))
        << std::get<QString>(unheated).toStdString();
}

// A gap in the record breaks the window across it instead of bridging it.
TEST(ThermalModelTest, AGapInTheRecordCountsForNothing) {
    const Pour pour{0.3, 0.5, 0.2};
    std::vector<ThermalSample> samples = Record(pour, 48, 20);
    // Six hours lost in the middle: a window across them would see six hours of cooling in
    // what it takes for minutes.
    samples.erase(samples.begin() + 20 * 60, samples.begin() + 26 * 60);
    const std::variant<ThermalModel, QString> fitted = FitThermalModel(samples);
    ASSERT_TRUE(std::holds_alternative<ThermalModel>(fitted))
        << std::get<QString>(fitted).toStdString();
    EXPECT_NEAR(std::get<ThermalModel>(fitted).hoursFitted, 42, 1);
    EXPECT_NEAR(std::get<ThermalModel>(fitted).loss, pour.loss, 0.15 * pour.loss);
}

// A record that only an impossible element would leave is not learnt from: the fit names the
// constant that no concrete can have, in words for the site.
TEST(ThermalModelTest, ConstantsNoConcreteCanHaveAreRefused) {
    struct Case {
        Pour pour;
        int setpoint;  // one the heater cycles at
        const char* said;
    };
    for (const Case& impossible :
         {Case{{1.5, 2, 0.2}, 20, "the record would have the concrete lose 15"},
          Case{{0.2, 5.5, 0.2}, 40, "the record would have the heater warm the concrete 5."},
          Case{{0.2, 0.5, 7}, 50, "the record would have the cement warm the concrete 6."}}) {
        const std::variant<ThermalModel, QString> fitted =
            FitThermalModel(Record(impossible.pour, 48, impossible.setpoint));
        ASSERT_TRUE(std::holds_alternative<QString>(fitted)) << impossible.said;
        EXPECT_TRUE(std::get<QString>(fitted).startsWith(QString::fromUtf8(impossible.said)))
            << std::get<QString>(fitted).toStdString();
    }
}

// Readings whose air the controller could only give as "0 or below" teach nothing of the air.
TEST(ThermalModelTest, AirOfZeroOrBelowIsNotTakenAsTheAir) {
    std::vector<ThermalSample> samples = Record({0.2, 0.5, 0.2}, 48, 20);
    for (ThermalSample& sample : samples) {
        sample.air = 0;
        sample.airKnown = false;
    }
    const std::variant<ThermalModel, QString> fitted = FitThermalModel(samples);
    ASSERT_TRUE(std::holds_alternative<QString>(fitted));
    EXPECT_TRUE(std::get<QString>(fitted).startsWith("the air was at or below 0 °C"))
        << std::get<QString>(fitted).toStdString();
}

}  // namespace

// A prior off by half in the loss and a fifth in the heater: alone it is the model from the first
// reading, as unsure as it is; the record moves the fit to the pour's constants as it grows, and
// the spread falls with it.
TEST(ThermalModelTest, TheFitStartsFromThePriorAndMovesToTheRecord) {
    const Pour pour{0.3, 0.5, 0.2};
    ThermalPrior prior;
    prior.model = {.loss = 0.15, .gain = 0.6, .hydration = 0, .heatingCurrent = 15};
    prior.lossSd = 0.075;
    prior.gainSd = 0.15;
    prior.hydrationSd = 0.3;
    const std::vector<ThermalSample> record = Record(pour, 48, 20);

    const std::variant<ThermalModel, QString> none = FitThermalModel({}, &prior);
    ASSERT_TRUE(std::holds_alternative<ThermalModel>(none))
        << std::get<QString>(none).toStdString();
    EXPECT_DOUBLE_EQ(std::get<ThermalModel>(none).loss, 0.15);
    EXPECT_DOUBLE_EQ(std::get<ThermalModel>(none).heatingCurrent, 15);
    EXPECT_NEAR(std::get<ThermalModel>(none).spread, std::hypot(0.5, 0.25), 1e-9);

    double spread = std::get<ThermalModel>(none).spread;
    for (const double hours : {3.0, 12.0, 48.0}) {
        const auto upTo = static_cast<std::ptrdiff_t>(hours * 60) + 1;
        const std::vector<ThermalSample> part(record.begin(), record.begin() + upTo);
        const std::variant<ThermalModel, QString> fitted = FitThermalModel(part, &prior);
        ASSERT_TRUE(std::holds_alternative<ThermalModel>(fitted))
            << hours << ": " << std::get<QString>(fitted).toStdString();
        const ThermalModel& model = std::get<ThermalModel>(fitted);
        EXPECT_LT(model.spread, spread) << hours;
        spread = model.spread;
        EXPECT_NEAR(model.heatingCurrent, 16, 0.01) << hours;
        if (hours == 3) EXPECT_GT(model.loss, 0.15) << "no nearer the record after 3 h";
        if (hours == 48) {
            EXPECT_NEAR(model.loss, pour.loss, 0.15 * pour.loss);
            EXPECT_NEAR(model.gain, pour.gain, 0.15 * pour.gain);
            EXPECT_LT(model.spread, 0.1);
        }
    }
}
