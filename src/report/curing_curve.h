// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCategoryAxis>
#include <QChart>
#include <QLineSeries>
#include <QLocale>
#include <QPen>
#include <QValueAxis>
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "curing/curing_record.h"
#include "curing/curve_columns.h"

// The curing curve: concrete and ambient temperature (°C, left axis) and line current (A, right
// axis) against clock time, on round times of the record's own time zone. Records further apart
// than LongestInterval, or going back in time, break the lines. However long the record, each
// pixel column of the chart gets at most a few points, which keep its lowest and highest value.
// The same chart is shown in a window and drawn into the report.
class CuringCurve {
  public:
    enum class Span { Whole, LastDay, LastWeek };

    // A heating plan ahead of the record: the set point planned from each step's moment to the
    // next's (none while heating is not allowed), the last step ending at `endMsecs`, and when
    // the target strength is expected under it.
    struct PlannedCourse {
        struct Step {
            qint64 fromMsecs;
            std::optional<double> setpoint;  // °C
        };
        std::vector<Step> steps;
        qint64 endMsecs = 0;
        std::optional<qint64> expectedMsecs;
    };

    // `numbers`: the locale the axes write their numbers in, as the texts around the chart do.
    explicit CuringCurve(const QLocale& numbers = QLocale(QLocale::Czech, QLocale::CzechRepublic));

    QChart& Chart() { return *chart_; }
    // Gives the chart away, to a view or a scene that then owns it; the curve still draws on it.
    QChart* Release() { return owned_.release(); }

    // A record read back, drawn once.
    void Load(CurveColumns columns);
    void Add(const std::vector<CuringRecord>& records);
    // One more record, drawn at once.
    void Add(const CuringRecord& record);

    // Shows a span of the record, ending at its latest moment; the chart then follows new
    // records.
    void Show(Span span);
    // Shows the moments between two, as a zoom does; new records then leave the view alone.
    void ShowBetween(qint64 fromMsecs, qint64 toMsecs);
    qint64 FromMsecs() const { return from_; }
    qint64 ToMsecs() const { return to_; }

    // The points drawn, of every piece of each quantity's line, in the order concrete, ambient,
    // current.
    std::array<qsizetype, 3> PointCounts() const;
    const CurveColumns& Columns() const { return columns_; }
    // The pour's limits of the concrete's temperature, dashed across the chart; outside the
    // temperatures' range they are not drawn.
    void ShowLimits(double lowest, double highest);
    // The plan ahead, and the expected time of the target as a line across the chart; the
    // whole record's view reaches to the plan's end. Drawn with the record, from its first line
    // on; an empty course takes the plan away.
    void ShowPlan(PlannedCourse course);
    // The site's own air as its outdoor sensor read it (signed, where the controller's air stops
    // at 0 °C), dotted, broken where the sensor was silent longer than LongestInterval.
    void ShowSiteAir(std::vector<std::pair<qint64, double>> air);
    qsizetype SiteAirPointCount() const;
    // The planned set point's points drawn, of every piece of its line, and the expected time's.
    std::pair<qsizetype, qsizetype> PlanPointCounts() const;

    // Where a moment and a temperature stand on the chart, in the chart's own coordinates.
    QPointF Position(qint64 msecs, double temperature) const;
    QRectF PlotArea() const { return chart_->plotArea(); }
    // Whether the temperature axis reaches `temperature`, so that a limit there is drawn.
    bool OnTemperatureAxis(double temperature) const;

  private:
    enum class View { Whole, LastDay, LastWeek, Chosen };

    void Follow();
    void Redraw();
    void SetTimeTicks();
    void SetValueRanges();
    int Pixels() const;
    QLineSeries& Piece(std::size_t quantity, std::size_t index);
    void DrawPlan();
    void DrawSiteAir();
    void DrawPieces(std::vector<QLineSeries*>& lines, const std::vector<QList<QPointF>>& pieces,
                    const QString& name, const QPen& pen);
    qint64 LatestShown() const;

    std::unique_ptr<QChart> owned_;
    QChart* chart_;
    QCategoryAxis* timeAxis_;
    QValueAxis* temperatureAxis_;
    QValueAxis* currentAxis_;
    CurveColumns columns_;
    std::array<std::vector<QLineSeries*>, 3> pieces_;
    std::array<QLineSeries*, 2> limitLines_{};
    std::array<double, 2> limits_{};
    PlannedCourse plan_;
    std::vector<QLineSeries*> planPieces_;
    std::vector<std::pair<qint64, double>> siteAir_;
    std::vector<QLineSeries*> airPieces_;
    QLineSeries* expected_ = nullptr;
    View view_ = View::Whole;
    qint64 from_ = 0;
    qint64 to_ = 0;
    bool followed_ = false;  // the view has been set from the record since the span was chosen
    bool drawing_ = false;   // the axes are being set by the curve itself, not by a zoom
    // What the ticks and the value ranges were last made for: unchanged, they stay.
    std::array<qint64, 3> ticksFor_{};
    std::array<double, 4> rangesFor_{};
};
