// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/curing_report.h"

#include <QBuffer>
#include <QChart>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <functional>

#include "curing/alarm_catalogue.h"
#include "report/curing_curve.h"
#include "report/czech_text.h"
#include "report/strength_chart.h"

namespace {

// Lays a curing record's summary, charts and tables out as an A4 PDF protocol in Czech.
// WriteCuringReport makes the chart pictures once and runs Draw twice with them: into a memory
// buffer to learn the number of pages, then into the caller's device with that number in the
// footers. Draw hands its blocks in reading order to Pages, which keeps the vertical position and
// breaks the pages, while the row builders turn the content into text cells. Both runs need the
// same content, pictures and page setup, or the count would not fit the pages drawn.
constexpr int Dpi = 300;
const QSizeF ChartSize(900, 520);

// Converts to the dots Pages draws in, cutting off the fraction: Mm(10) is 118 and Mm(5.2) is 61.
// It holds only while the writer's resolution is Dpi, which Setup sees to.
int Mm(double millimetres) {
    return static_cast<int>(millimetres / 25.4 * Dpi);
}

QString Duration(double hours) {
    return CzechNumber(hours) + QStringLiteral(" h");
}

// How far the clock went back: a correction of seconds and a lost hour read alike.
QString StepText(qint64 msecs) {
    // Rounded up to whole seconds, so that a step of 1 ms reads as 1 s and not as 0 s; 1001 ms
    // reads as 2 s.
    const qint64 seconds = (msecs + 999) / 1000;
    if (seconds < 60) return QStringLiteral("%1 s").arg(seconds);
    // From a minute up the value is a fraction of the larger unit: 90 s gives 1.5 min, 7200 s
    // gives 2 h.
    if (seconds < 3600) return QStringLiteral("%1 min").arg(CzechNumber(seconds / 60.0));
    return Duration(static_cast<double>(seconds) / 3600);
}

// A moment to the second: the clock may go back by less than a minute.
QString ExactMoment(const QString& recordTime) {
    const QDateTime when = QDateTime::fromString(recordTime, Qt::ISODate);
    // 2024-03-01T07:05:09 becomes "1. 3. 2024 7:05:09". A text that does not parse is shown as it
    // stands, so its cell still says what the record holds.
    return when.isValid() ? when.toString(QStringLiteral("d. M. yyyy H:mm:ss")) : recordTime;
}

// The picture and its caption are made together, because the caption depends on the axis of the
// chart that is gone once the picture exists. Both runs of Draw use the same one.
struct TemperatureChart {
    QImage picture;
    QString caption;
};

// What the caption says of the limits: those drawn as dashed, one beyond the axis in words.
QString LimitsCaption(const PourLimits& limits, bool lowestDrawn, bool highestDrawn) {
    // Each limit is worded with its direction, since a limit named alone or off the axis would not
    // show whether it is the lower or the upper one. With both drawn, the two numbers are enough.
    const QString lowest = QStringLiteral("nejméně %1 °C").arg(CzechNumber(limits.minConcrete));
    const QString highest = QStringLiteral("nejvýše %1 °C").arg(CzechNumber(limits.maxConcrete));
    QString said;
    // With limits 5 and 60 and an axis ending at 30, only the lower line is drawn: the caption
    // calls 5 dashed and puts 60 in brackets as off the axis.
    if (lowestDrawn && highestDrawn)
        said = QStringLiteral("Čárkovaně meze teploty betonu %1 a %2 °C")
                   .arg(CzechNumber(limits.minConcrete), CzechNumber(limits.maxConcrete));
    else if (lowestDrawn)
        said =
            QStringLiteral("Čárkovaně mez teploty betonu %1 (%2, mimo osu)").arg(lowest, highest);
    else if (highestDrawn)
        said =
            QStringLiteral("Čárkovaně mez teploty betonu %1 (%2, mimo osu)").arg(highest, lowest);
    else
        said = QStringLiteral("Meze teploty betonu %1 a %2 jsou mimo osu").arg(lowest, highest);
    return said + QStringLiteral("; podbarveně doby poplachů.");
}

// The curve with the pour's limits dashed across it and the alarm episodes shaded.
TemperatureChart TemperaturePicture(const ReportContent& content, int width) {
    CuringCurve curve;
    curve.Load(content.curve);
    // The site's air widens the temperature axis, so it has to be loaded before the caption asks
    // which limits the axis reaches.
    curve.ShowSiteAir(content.siteAir);
    const PourLimits& limits = content.pour.limits;
    // The limits do not widen the axis; one far from the measured temperatures stays outside it.
    curve.ShowLimits(limits.minConcrete, limits.maxConcrete);
    // Asked before the picture is made: the scene that draws the chart deletes it.
    const QString caption = LimitsCaption(limits, curve.OnTemperatureAxis(limits.minConcrete),
                                          curve.OnTemperatureAxis(limits.maxConcrete));
    // The curve gives up ownership but keeps its pointer to the chart. Its methods may therefore
    // be called only until ChartPicture returns, which is why the shading is done in the function
    // passed to it.
    QChart* chart = curve.Release();
    // An episode not yet cleared is shaded up to the record's latest moment.
    const qint64 end = content.curve.LatestMsecs();
    QImage picture = ChartPicture(chart, width, [&](QPainter& painter, double scale) {
        // The plot area and the positions are in the chart's own units, while the painter works in
        // picture pixels, so each is multiplied by the scale.
        const QRectF plot = curve.PlotArea();
        const QRectF area(plot.topLeft() * scale, plot.size() * scale);
        // Without the clip, an episode reaching past the time axis would be shaded over the axis
        // labels.
        painter.setClipRect(area);
        for (const AlarmEpisode& episode : content.summary.episodes) {
            // Only x is used, so the temperature given here does not matter.
            const double from = curve.Position(episode.raisedMsecs, 0).x() * scale;
            const double to = curve.Position(episode.clearedMsecs.value_or(end), 0).x() * scale;
            // At least two pixels wide, so that a short alarm is still seen; an end that lies
            // before its start also gives this width. The colour is mostly transparent, which
            // leaves the lines beneath it readable.
            painter.fillRect(QRectF(from, area.top(), std::max(2.0, to - from), area.height()),
                             QColor(0xd0, 0x40, 0x30, 50));
        }
    });
    return {std::move(picture), caption};
}

// Needs a summary with a strength in it: the optional is read without a check, and
// WriteCuringReport calls this only when it is set.
QImage StrengthPicture(const ReportContent& content, int width) {
    StrengthChart chart;
    chart.Show(*content.summary.strength, content.curve.EarliestMsecs(),
               content.curve.LatestMsecs());
    return ChartPicture(chart.Release(), width);
}

// Lays the report out from the top of each page down, and starts a new page where the next
// block would not fit; with the number of pages known, it numbers them.
class Pages {
  public:
    Pages(QPdfWriter& pdf, QPainter& painter, int total)
        : pdf_(pdf), painter_(painter), total_(total) {
        // The viewport is the page inside its margins, so x and y start at 0 in its top left
        // corner.
        width_ = painter.viewport().width();
        base_ = painter.font();
        // The lowest 10 mm are kept for the footer, which stands 3 mm below this line and is 5 mm
        // high.
        bottom_ = painter.viewport().height() - Mm(10);
    }

    int Count() const { return page_; }

    // Only asks and moves nothing, so that Draw can choose the order of blocks before it places
    // one.
    bool Fits(int height) const { return y_ + height <= bottom_; }

    // Makes sure a block of this height starts where it fits, but does not move past it: the
    // caller draws at y_ afterwards and adds the height itself. The footer goes first, because
    // after newPage the painter can no longer reach the old page.
    void Room(int height) {
        if (y_ + height <= bottom_) return;
        Footer();
        pdf_.newPage();
        ++page_;
        y_ = 0;
    }
    // Room writes a footer only when it leaves a page, so the last page gets its footer here. Call
    // it once, after the last block.
    void Finish() { Footer(); }

    void Title(const QString& text, double size) {
        // The line's height follows the type size, 0.6 mm for each point: a 12-point title gets
        // 7.2 mm.
        const int height = Mm(size * 0.6);
        // A title stays with what follows it.
        Room(height + Mm(12));
        Font(size, true);
        painter_.drawText(QRect(0, y_, width_, height), Qt::AlignLeft | Qt::AlignVCenter, text);
        // Of the 12 mm asked for beyond the title, 10.5 mm are left after this gap, just more than
        // the two least rows (10.4 mm) a table asks for at its start. So that request does not
        // part a table from its title.
        y_ += height + Mm(1.5);
        Font(9, false);
    }

    // Rows of cells, each column as wide as its share. With a header, the first row is one,
    // drawn again atop a new page; without, the rows are a list of labels and values.
    void Table(const std::vector<QStringList>& rows, const std::vector<double>& shares,
               bool header = true) {
        Table(rows, shares, header, false);
    }
    // A table whose last column is set in a fixed-width font, which joins no letters: a hash
    // must read as it is.
    void FixedTable(const std::vector<QStringList>& rows, const std::vector<double>& shares) {
        Table(rows, shares, false, true);
    }
    // The other two table methods end here. With a header, rows.front() is the row repeated on
    // later pages, so it must hold the column names.
    void Table(const std::vector<QStringList>& rows, const std::vector<double>& shares, bool header,
               bool fixed) {
        const int height = Mm(5.2);
        // Asks for two rows of the least height, so that a header is not left alone at the foot of
        // a page.
        Room(2 * height);
        for (std::size_t row = 0; row < rows.size(); ++row) {
            // Measured before it is drawn, because the row's height decides the page break, the
            // text's box and where the rule below it goes.
            const int needed = RowHeight(rows[row], shares, height);
            if (y_ + needed > bottom_) {
                Room(2 * height);
                if (header) Row(rows.front(), shares, height, true, false);
            }
            Row(rows[row], shares, needed, header && row == 0, fixed);
        }
        // A table of its own stands apart from what follows; a plain list runs on.
        if (header) y_ += Mm(3);
    }

    void Picture(const QImage& picture) {
        // The gap counts towards the room the picture needs, and Draw adds the same 3 mm when it
        // asks Fits about the strength chart; change both together.
        y_ += Mm(3);
        Room(picture.height());
        // Drawn without scaling, one pixel to one dot, so the picture must already be as wide as
        // the printable page.
        painter_.drawImage(QPoint(0, y_), picture);
        y_ += picture.height() + Mm(2);
    }

    void Text(const QString& text) {
        // The font has to be set before measuring, since boundingRect uses the painter's current
        // one. The text is then kept whole on one page.
        Font(9, false);
        const QRect bounds =
            painter_.boundingRect(QRect(0, 0, width_, 10 * Mm(40)), Qt::TextWordWrap, text);
        Room(bounds.height());
        painter_.drawText(QRect(0, y_, width_, bounds.height()), Qt::TextWordWrap, text);
        y_ += bounds.height() + Mm(2);
    }

    void Signatures() {
        // The block takes 6 mm and twice 16 mm, 38 mm in all, so both signatures stay on one page.
        Room(Mm(40));
        y_ += Mm(6);
        Font(10, false);
        for (const QString& who : {QStringLiteral("Vypracoval"), QStringLiteral("Kontroloval")}) {
            painter_.drawText(QRect(0, y_, width_, Mm(6)), Qt::AlignLeft | Qt::AlignBottom,
                              QStringLiteral("%1:").arg(who));
            // Where each line starts, as a share of the page's width. The name's runs from 0.18 to
            // 0.51, the date's from 0.55 to 0.73 and the signature's from 0.75 to 0.93, so none
            // touch.
            const std::pair<double, QString> fields[] = {{0.18, QStringLiteral("jméno")},
                                                         {0.55, QStringLiteral("datum")},
                                                         {0.75, QStringLiteral("podpis")}};
            for (const auto& [at, label] : fields) {
                const int x = static_cast<int>(width_ * at);
                // The comparison is exact because the value is the very literal from the list
                // above; if the name's position changes there, it must change here too.
                const int length = static_cast<int>(width_ * (at == 0.18 ? 0.33 : 0.18));
                painter_.drawLine(x, y_ + Mm(6), x + length, y_ + Mm(6));
                Font(7, false);
                painter_.drawText(QRect(x, y_ + Mm(6.5), length, Mm(4)), Qt::AlignLeft, label);
                Font(10, false);
            }
            y_ += Mm(16);
        }
    }

  private:
    void Font(double size, bool bold) {
        // Starts from the painter's first font each time, so that neither bold nor the fixed-width
        // family set in Row lasts beyond the next call.
        QFont font = base_;
        font.setPointSizeF(size);
        font.setBold(bold);
        painter_.setFont(font);
    }
    // A cell too long for its column is wrapped, and its row grows to hold it.
    int RowHeight(const QStringList& cells, const std::vector<double>& shares, int height) {
        Font(9, false);
        int needed = height;
        // Stops at the shorter of the two lists, so a row with fewer cells than columns is
        // measured without reading past its end.
        for (std::size_t i = 0; i < shares.size() && i < static_cast<std::size_t>(cells.size());
             ++i) {
            // The 2 mm are the insets Row leaves beside the text; measured at another width, the
            // text would wrap differently from how it is drawn.
            const int cell = static_cast<int>(width_ * shares[i]) - Mm(2);
            const QRect bounds =
                painter_.boundingRect(QRect(0, 0, cell, 100 * height), Qt::TextWordWrap, cells[i]);
            // The tallest cell decides, and no row is lower than the least height: a text 80 dots
            // high needs 97 with its 1.5 mm, more than the least 61.
            needed = std::max(needed, bounds.height() + Mm(1.5));
        }
        return needed;
    }
    void Row(const QStringList& cells, const std::vector<double>& shares, int height, bool header,
             bool fixed) {
        Font(9, header);
        int x = 0;
        for (std::size_t i = 0; i < shares.size(); ++i) {
            // Only the last column changes its font; the columns before it are drawn already, and
            // the Font call after the loop takes it back.
            if (fixed && i + 1 == shares.size()) {
                QFont font = painter_.font();
                font.setFamily(QStringLiteral("monospace"));
                font.setStyleHint(QFont::Monospace);
                painter_.setFont(font);
            }
            const int cell = static_cast<int>(width_ * shares[i]);
            // A missing cell is drawn empty, so the columns after it keep their places.
            const QString text = i < static_cast<std::size_t>(cells.size()) ? cells[i] : QString();
            painter_.drawText(QRect(x + Mm(1), y_, cell - Mm(2), height),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
            x += cell;
        }
        Font(9, false);
        // A thick black rule sets the header off, a thin grey one parts the other rows. The pen
        // also colours text, so it must go back to black.
        painter_.setPen(QPen(header ? Qt::black : QColor(0xc0, 0xc0, 0xc0), header ? 3 : 1));
        painter_.drawLine(0, y_ + height, width_, y_ + height);
        painter_.setPen(Qt::black);
        y_ += height;
        Font(9, false);
    }
    void Footer() {
        // A total of 0 means the pages are still being counted. The footer lies below bottom_ and
        // moves no block, so leaving it out does not change the count.
        if (total_ == 0) return;
        Font(8, false);
        painter_.drawText(QRect(0, bottom_ + Mm(3), width_, Mm(5)),
                          Qt::AlignRight | Qt::AlignVCenter,
                          QStringLiteral("Strana %1 z %2").arg(page_).arg(total_));
        Font(9, false);
    }

    QPdfWriter& pdf_;
    QPainter& painter_;
    // The number of pages in the whole report, or 0 while they are being counted.
    int total_;
    QFont base_;
    int width_ = 0;
    // The lowest y a block may reach; below it is the footer's room.
    int bottom_ = 0;
    // Starts at 1, since the first page is there without a call of newPage.
    int page_ = 1;
    // Where the next block starts, in dots from the top of the page inside its margins.
    int y_ = 0;
};

// The first row is the header Table expects. Rows for dropped readings, clock steps, strength and
// cost appear only when there is something to tell, while gaps and skipped lines are listed even
// at 0.
std::vector<QStringList> SummaryRows(const ReportContent& content) {
    const CuringSummary& s = content.summary;
    std::vector<QStringList> rows{
        {QStringLiteral("Údaj"), QStringLiteral("Hodnota")},
        {QStringLiteral("Počet záznamů"), QString::number(s.records)},
        {QStringLiteral("Doba záznamu"), Duration(s.hours)},
        {QStringLiteral("Beton nejnižší / nejvyšší"),
         QStringLiteral("%1 / %2 °C").arg(CzechNumber(s.concreteMin), CzechNumber(s.concreteMax))},
        {QStringLiteral("Beton průměr vážený časem"),
         CzechNumber(s.concreteMean) + QStringLiteral(" °C")},
        {QStringLiteral("Okolí nejnižší / nejvyšší"),
         QStringLiteral("%1 / %2 °C").arg(CzechNumber(s.ambientMin), CzechNumber(s.ambientMax)) +
             // The controller's bytes carry no sign: colder air reads as 0 °C.
             (s.ambientMin == 0 ? QStringLiteral(" (pod 0 °C regulátor neměří)") : QString())},
        {QStringLiteral("Doba pod minimem %1 °C").arg(CzechNumber(content.pour.limits.minConcrete)),
         Duration(s.hoursBelowMin)},
        {QStringLiteral("Nejrychlejší chladnutí za hodinu"),
         CzechNumber(s.maxCoolingPerHour) + QStringLiteral(" °C/h")},
        {QStringLiteral("Teplotně-časový faktor (nad %1 °C)")
             .arg(CzechNumber(content.maturity.datum)),
         CzechNumber(s.temperatureTimeFactor) + QStringLiteral(" °C·h")},
        {QStringLiteral("Ekvivalentní stáří při %1 °C")
             .arg(CzechNumber(content.maturity.reference)),
         Duration(s.equivalentAgeHours)},
    };
    // A signed record with a hole in it says so, and why.
    if (s.readingsDropped > 0)
        rows.push_back({QStringLiteral("Chybějící část záznamu"),
                        QStringLiteral("%1 odečtů nezapsáno (plný disk)").arg(s.readingsDropped)});
    if (s.clockBack > 0)
        rows.push_back(
            {QStringLiteral("Čas záznamu šel zpět"), QStringLiteral("%1× (nejvíce o %2)")
                                                         .arg(s.clockBack)
                                                         .arg(StepText(s.largestClockBackMsecs))});
    if (s.strength) {
        const StrengthSummary& strength = *s.strength;
        // A dash stands when there is no estimate. An estimate beyond the calibration is not
        // printed itself: if the largest calibrated strength is 35 MPa, the row says at least 35
        // MPa, whatever the curve gives.
        QString now = QStringLiteral("-");
        if (strength.now.mpa && strength.now.beyondCalibration)
            now = QStringLiteral("nejméně %1 MPa (mimo kalibraci)")
                      .arg(CzechNumber(strength.curve.Largest().strength));
        else if (strength.now.mpa)
            now = CzechNumber(*strength.now.mpa) + QStringLiteral(" MPa");
        rows.push_back({QStringLiteral("Odhad pevnosti nyní"), now});
        rows.push_back({QStringLiteral("Cílová pevnost %1 MPa")
                            .arg(strength.target.mpa ? CzechNumber(*strength.target.mpa)
                                                     : QStringLiteral("-")),
                        TargetText(strength.target)});
        rows.push_back(
            {QStringLiteral("Pevnost k odbednění %1 MPa")
                 .arg(strength.strip.mpa ? CzechNumber(*strength.strip.mpa) : QStringLiteral("-")),
             TargetText(strength.strip)});
    }
    rows.push_back(
        {QStringLiteral("Energie topení (odhad, %1 V)").arg(CzechNumber(content.pour.voltage, 0)),
         CzechNumber(s.energyKwh) + QStringLiteral(" kWh")});
    // The currency is read from the tariff, so a cost alone is not enough; the checks run from the
    // outside in, before anything is dereferenced.
    if (s.cost && content.pour.plan && content.pour.plan->tariff)
        rows.push_back({QStringLiteral("Náklady na topení (odhad, podle [plan.tariff])"),
                        CzechNumber(*s.cost, 0) + u' ' + content.pour.plan->tariff->currency});
    rows.push_back({QStringLiteral("Mezery v záznamu"), QString::number(s.gaps)});
    rows.push_back({QStringLiteral("Vynechané řádky"), QString::number(s.skippedLines)});
    return rows;
}

std::vector<QStringList> LimitRows(const ReportContent& content) {
    const CuringSummary& s = content.summary;
    const PourLimits& limits = content.pour.limits;
    // There is no tolerance: any time at all outside a limit fails it. The verdict and the
    // duration beside it come from the same hours.
    const auto verdict = [](double hours) {
        return hours > 0 ? QStringLiteral("nevyhověl") : QStringLiteral("vyhověl");
    };
    return {
        {QStringLiteral("Mez"), QStringLiteral("Hodnota"), QStringLiteral("Výsledek"),
         QStringLiteral("Doba mimo mez")},
        {QStringLiteral("Beton nejméně"), CzechNumber(limits.minConcrete) + QStringLiteral(" °C"),
         verdict(s.hoursBelowMin), Duration(s.hoursBelowMin)},
        {QStringLiteral("Beton nejvýše"), CzechNumber(limits.maxConcrete) + QStringLiteral(" °C"),
         verdict(s.hoursAboveMax), Duration(s.hoursAboveMax)},
        {QStringLiteral("Chladnutí nejvýše"),
         CzechNumber(limits.maxCoolingPerHour) + QStringLiteral(" °C/h"),
         verdict(s.hoursCoolingFast), Duration(s.hoursCoolingFast)},
    };
}

std::vector<QStringList> EpisodeRows(const CuringSummary& s) {
    std::vector<QStringList> rows{{QStringLiteral("Poplach"), QStringLiteral("Od"),
                                   QStringLiteral("Do"), QStringLiteral("Trvání")}};
    for (const AlarmEpisode& episode : s.episodes) {
        // The 0 only fills the gap for an open episode and is never shown: the duration below is
        // worked out only when there is a clearing time, and is a dash otherwise.
        const qint64 end = episode.clearedMsecs.value_or(0);
        // An alarm with no title in the catalogue is listed by its id. Durations go from
        // milliseconds to hours: 5 400 000 ms is 1.5 h.
        rows.push_back({AlarmTitleOf(episode.id).value_or(episode.id), CzechMoment(episode.raised),
                        episode.cleared ? CzechMoment(*episode.cleared) : QStringLiteral("trvá"),
                        episode.clearedMsecs
                            ? Duration(static_cast<double>(end - episode.raisedMsecs) / 3.6e6)
                            : QStringLiteral("-")});
    }
    return rows;
}

// What the plan, the office or the site did, and who, in the report's words.
QString ActText(const QString& action) {
    if (action == u"plan:applied") return QStringLiteral("nastaveno podle plánu");
    // Matched by its beginning, so that whatever follows in the action does not matter; the other
    // actions must match whole.
    if (action.startsWith(u"plan:proposed")) return QStringLiteral("navrženo plánem");
    if (action == u"plan:suspended")
        return QStringLiteral("plán pozastaven: nastavení změněno jinak");
    if (action == u"plan:failed") return QStringLiteral("nastavení podle plánu se nezdařilo");
    if (action == u"plan:protected")
        return QStringLiteral("vytápění povoleno ochranou: beton u minima");
    if (action == u"remote:applied") return QStringLiteral("nastaveno příkazem z kanceláře");
    if (action == u"remote:forced") return QStringLiteral("vědomě nastaveno z kanceláře (force)");
    if (action == u"remote:refused") return QStringLiteral("příkaz z kanceláře odmítnut");
    if (action == u"remote:failed") return QStringLiteral("příkaz z kanceláře se nezdařil");
    if (action == SiteChange) return QStringLiteral("změněno na stavbě (okno či regulátor)");
    // An action without a wording here is printed as it stands, so the act still shows in the
    // report.
    return action;
}

// The act with the command that made it and, when it was refused or failed, why.
QString ActCell(const ActLine& line) {
    QString text = ActText(line.action);
    // The sender is named only beside a command's id. Both go through a single arg call, which
    // fills the markers in one pass, so a "%2" inside the id is left alone.
    if (!line.details.id.isEmpty() && !line.details.by.isEmpty())
        text += QStringLiteral(" (příkaz %1, zadal %2)").arg(line.details.id, line.details.by);
    else if (!line.details.id.isEmpty())
        text += QStringLiteral(" (příkaz %1)").arg(line.details.id);
    if (!line.details.reason.isEmpty())
        text += QStringLiteral(", důvod: %1").arg(line.details.reason);
    return text;
}

std::vector<QStringList> ActRows(const CuringSummary& s) {
    std::vector<QStringList> rows{{QStringLiteral("Kdy"), QStringLiteral("Změna"),
                                   QStringLiteral("Požadovaná teplota"),
                                   QStringLiteral("Vytápění")}};
    // A value the act did not carry is a dash, which is not the same as heating forbidden: 1 reads
    // as allowed, any other number as forbidden.
    for (const ActLine& line : s.acts)
        rows.push_back(
            {CzechMoment(line.time), ActCell(line),
             line.setpoint ? QStringLiteral("%1 °C").arg(*line.setpoint) : QStringLiteral("-"),
             line.heatingAllowed ? (*line.heatingAllowed == 1 ? QStringLiteral("povoleno")
                                                              : QStringLiteral("zakázáno"))
                                 : QStringLiteral("-")});
    return rows;
}

std::vector<QStringList> ClockBackRows(const CuringSummary& s) {
    std::vector<QStringList> rows{
        {QStringLiteral("Záznam před"), QStringLiteral("Záznam po"), QStringLiteral("Zpět o")}};
    for (const ClockStepBack& moment : s.clockBackMoments)
        rows.push_back({ExactMoment(moment.from), ExactMoment(moment.to), StepText(moment.msecs)});
    return rows;
}

std::vector<QStringList> DayRows(const CuringSummary& s) {
    // Seven columns, to match the seven shares Draw gives this table; the "max" and "průměr"
    // columns carry on from the concrete's minimum before them.
    std::vector<QStringList> rows{{QStringLiteral("Den"), QStringLiteral("Beton min °C"),
                                   QStringLiteral("max °C"), QStringLiteral("průměr °C"),
                                   QStringLiteral("Okolí min °C"), QStringLiteral("Topeno h"),
                                   QStringLiteral("Energie kWh")}};
    for (const DayRow& day : s.days)
        rows.push_back({day.day.toString(QStringLiteral("d. M. yyyy")),
                        CzechNumber(day.concreteMin), CzechNumber(day.concreteMax),
                        CzechNumber(day.concreteMean), CzechNumber(day.ambientMin),
                        CzechNumber(day.hoursHeated), CzechNumber(day.energyKwh)});
    return rows;
}

// Draws the whole report; the number of pages it took.
int Draw(QPdfWriter& pdf, const ReportContent& content, const TemperatureChart& temperatures,
         const std::optional<QImage>& strength, int total) {
    // The painter opens the document's first page and, when it goes out of scope at the return,
    // completes the PDF.
    QPainter painter(&pdf);
    Pages pages(pdf, painter, total);
    const CuringSummary& s = content.summary;
    const Pour& pour = content.pour;
    const QString unknown = QStringLiteral("neuvedeno");
    pages.Title(QStringLiteral("Protokol o ošetřování betonu"), 16);
    // The tables down to the program's have no header and the same shares, so they follow each
    // other without a gap and read as one list.
    pages.Table({{QStringLiteral("Stavba"), pour.site.isEmpty() ? unknown : pour.site},
                 {QStringLiteral("Konstrukce"), pour.element.isEmpty() ? unknown : pour.element},
                 {QStringLiteral("Betonáž"), pour.name},
                 {QStringLiteral("Uložení betonu"),
                  pour.placed ? pour.placed->toString(QStringLiteral("d. M. yyyy H:mm")) : unknown},
                 {QStringLiteral("Období záznamu"),
                  QStringLiteral("%1 až %2").arg(CzechMoment(s.first), CzechMoment(s.last))},
                 {QStringLiteral("Záznam"), content.recordName}},
                {0.25, 0.75}, false);
    // A table of its own, because the fixed-width font applies to the last column of every row in
    // a table.
    pages.FixedTable({{QStringLiteral("SHA-256 záznamu"), s.recordSha256}}, {0.25, 0.75});
    pages.Table({{QStringLiteral("Program"), QStringLiteral("ovladani %1").arg(content.version)},
                 {QStringLiteral("Protokol vytvořen"),
                  content.made.toString(QStringLiteral("d. M. yyyy H:mm"))}},
                {0.25, 0.75}, false);
    pages.Picture(temperatures.picture);
    pages.Text(temperatures.caption);
    // Call it only with a strength picture. It also reads the summary's strength and the pour's,
    // so both must be set whenever the picture is.
    const auto drawStrength = [&] {
        pages.Picture(*strength);
        pages.Text(QStringLiteral("Pevnost je odhad metodou zralosti z kalibrace směsi S = a + b "
                                  "ln(M), a = %1, b = %2, "
                                  "M je %3.")
                       .arg(CzechNumber(s.strength->curve.a(), 2),
                            CzechNumber(s.strength->curve.b(), 2),
                            pour.strength->basis == MaturityBasis::TemperatureTimeFactor
                                ? QStringLiteral("teplotně-časový faktor v °C·h")
                                : QStringLiteral("ekvivalentní stáří v hodinách")));
    };
    // A strength chart that would leave the rest of this page empty comes after the summary.
    const bool strengthFirst = strength && pages.Fits(strength->height() + Mm(3));
    // The two conditions exclude each other, so the chart is drawn once: here if it fits on this
    // page, otherwise after the summary.
    if (strengthFirst) drawStrength();
    pages.Title(QStringLiteral("Souhrn"), 12);
    pages.Table(SummaryRows(content), {0.55, 0.45});
    if (strength && !strengthFirst) drawStrength();
    if (s.clockBack > 0) {
        // The signed period and durations hold only with the moments the clock was set back.
        pages.Title(QStringLiteral("Čas záznamu šel zpět"), 12);
        pages.Table(ClockBackRows(s), {0.4, 0.4, 0.2});
        // The count may exceed the moments listed: with 25 steps back and 20 of them in the table,
        // the text adds 5 more.
        const qint64 rest = s.clockBack - static_cast<qint64>(s.clockBackMoments.size());
        if (rest > 0) pages.Text(QStringLiteral("A ještě %1× další.").arg(rest));
        pages.Text(QStringLiteral("Doba záznamu a doby z ní počítají jen úseky, v nichž čas šel "
                                  "dopředu nejvýše o %1 min.")
                       .arg(LongestIntervalMs / 60'000));
    }
    pages.Title(QStringLiteral("Meze betonáže"), 12);
    pages.Table(LimitRows(content), {0.3, 0.2, 0.2, 0.3});
    pages.Title(QStringLiteral("Poplachy"), 12);
    // Without alarms a sentence says so; a header with no rows under it would look like lost data.
    if (s.episodes.empty())
        pages.Text(QStringLiteral("Žádný poplach."));
    else
        pages.Table(EpisodeRows(s), {0.3, 0.25, 0.25, 0.2});
    if (!s.acts.empty()) {
        pages.Title(QStringLiteral("Změny nastavení: plánem, z kanceláře, na stavbě"), 12);
        pages.Table(ActRows(s), {0.2, 0.44, 0.22, 0.14});
    }
    pages.Title(QStringLiteral("Po dnech"), 12);
    pages.Table(DayRows(s), {0.16, 0.16, 0.11, 0.13, 0.15, 0.12, 0.17});
    pages.Signatures();
    // Has to come before the count is returned only in the sense that it ends the last page; it
    // adds none, so Count gives that page's number.
    pages.Finish();
    return pages.Count();
}

// Used for both writers, so that their pages break alike, and before any width is read: A4 less 15
// mm on each side is 180 mm, about 2126 dots.
void Setup(QPdfWriter& pdf, const ReportContent& content) {
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    pdf.setResolution(Dpi);
    pdf.setTitle(QStringLiteral("Protokol o ošetřování betonu: %1").arg(content.pour.name));
    pdf.setCreator(QStringLiteral("ovladani %1").arg(content.version));
}

}  // namespace

// The charts are drawn once, as pictures: a month of polls as lines would make a PDF of many
// megabytes. They are laid out at screen size, so that their texts keep their proportions.
QImage ChartPicture(QChart* chart, int width, const std::function<void(QPainter&, double)>& over) {
    QGraphicsScene scene;
    // The scene takes the chart over and deletes it when this function returns, so the caller must
    // hand over a chart nobody else owns.
    scene.addItem(chart);
    chart->resize(ChartSize);
    // Laid out now, before it is drawn: the time axis's ticks follow the plot's width, which the
    // chart learns only from its layout, and would otherwise be those of a chart not yet laid out.
    chart->layout()->activate();
    // Keeps the chart's proportions, so that both directions scale alike: a width of 2126 gives a
    // height of 1228.
    const int height = static_cast<int>(width * ChartSize.height() / ChartSize.width());
    QImage picture(QSize(width, height), QImage::Format_RGB32);
    // A new QImage's pixels are not initialised, so they are filled before the chart is drawn.
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    scene.render(&painter, QRectF(picture.rect()), QRectF(QPointF(0, 0), ChartSize));
    // Runs after the chart is rendered, so what it draws lies on top. It gets the picture's pixels
    // for one chart unit, about 2.36 at a width of 2126.
    if (over) over(painter, width / ChartSize.width());
    return picture;
}

void WriteCuringReport(ReportContent content, QIODevice& output) {
    // Laid out once without page numbers to count the pages, then drawn with them.
    QBuffer trial;
    trial.open(QIODevice::WriteOnly);
    QPdfWriter counting(&trial);
    Setup(counting, content);
    // Read after Setup, as the margins and the resolution decide it; pictures of this width fill
    // the page from margin to margin.
    const int width = counting.width();
    const TemperatureChart temperatures = TemperaturePicture(content, width);
    std::optional<QImage> strength;
    if (content.summary.strength) strength = StrengthPicture(content, width);
    // The trial's bytes are thrown away with the buffer; only the number of pages is kept.
    const int total = Draw(counting, content, temperatures, strength, 0);
    QPdfWriter pdf(&output);
    Setup(pdf, content);
    Draw(pdf, content, temperatures, strength, total);
}
