// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <span>
#include <vector>

// The maturity method: how far the concrete has cured, from its temperature over time, and what
// strength that gives by the mix's calibration from the lab.

// The datum of the temperature-time factor, in °C.
inline constexpr double DefaultDatum = -10;

struct MaturitySettings {
    double datum = DefaultDatum;  // °C: the factor counts degrees above it
    double reference = 20;        // °C: the temperature of the equivalent age
    // kJ/mol; left out, it follows the concrete's temperature (Freiesleben Hansen and Pedersen).
    std::optional<double> activationEnergy;

    friend bool operator==(const MaturitySettings&, const MaturitySettings&) = default;
};

// The activation energy at `temperature` °C, in kJ/mol.
double ActivationEnergy(double temperature, const MaturitySettings& settings);
// Hours at the reference temperature that an hour at `temperature` °C is worth (Arrhenius).
double AgeFactor(double temperature, const MaturitySettings& settings);

// What the calibration's maturity is measured in.
enum class MaturityBasis {
    TemperatureTimeFactor,  // °C·h
    EquivalentAge,          // hours at the reference temperature
};

struct CalibrationPoint {
    double maturity;  // in the basis's unit
    double strength;  // MPa

    friend bool operator==(const CalibrationPoint&, const CalibrationPoint&) = default;
};

struct StrengthSettings {
    MaturityBasis basis = MaturityBasis::TemperatureTimeFactor;
    std::vector<CalibrationPoint> points;
    std::optional<double> targetMpa;  // e.g. the strength the concrete needs before frost
    std::optional<double> stripMpa;   // the strength to strip the formwork at

    friend bool operator==(const StrengthSettings&, const StrengthSettings&) = default;
};

// What an estimate of strength is worth.
struct StrengthEstimate {
    std::optional<double> mpa;  // none while the maturity is still 0; never below 0
    // The maturity is past the largest calibrated one: the fit's value there is a guess.
    bool beyondCalibration = false;
};

// S = a + b ln(M), fitted to the calibration by least squares.
class StrengthCurve {
  public:
    // Needs at least two points with distinct maturities above 0; points at 0 or below are
    // left out.
    static std::optional<StrengthCurve> Fit(std::span<const CalibrationPoint> points);

    double a() const { return a_; }
    double b() const { return b_; }
    // The calibrated point of the largest maturity.
    const CalibrationPoint& Largest() const { return largest_; }

    StrengthEstimate At(double maturity) const;
    // The maturity at which the fit reaches `strength`; none when it never does (b <= 0).
    std::optional<double> MaturityFor(double strength) const;

  private:
    double a_ = 0;
    double b_ = 0;
    CalibrationPoint largest_{0, 0};
};
