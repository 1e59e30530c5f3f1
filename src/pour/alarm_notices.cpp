// SPDX-License-Identifier: GPL-3.0-or-later
#include "pour/alarm_notices.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>

namespace {

QString Number(double value) {
    static const QLocale Czech(QLocale::Czech, QLocale::CzechRepublic);
    return Czech.toString(value, 'g', 6);
}

QString Degrees(double value) {
    return Number(value) + QStringLiteral(" °C");
}

// The two early returns come before the moment is read. A supply shortage is worded from the
// limits alone, and a change without a moment has no temperature to show.
QString Detail(const AlarmChange& change, const PourLimits& limits) {
    if (change.id == AlarmId::SupplyShort)
        return QCoreApplication::translate("AlarmNotices",
                                           "S dostupným příkonem nelze udržet beton nad %1.")
            .arg(Degrees(limits.minConcrete));
    // Any other alarm without a moment is told as the controller's silence, so an alarm that needs
    // its own wording must carry a moment.
    if (!change.moment)
        return QCoreApplication::translate("AlarmNotices", "Regulátor %1× po sobě neodpověděl.")
            .arg(SilentPolls);
    const CuringRecord& now = *change.moment;
    switch (change.id) {
        case AlarmId::ConcreteCold:
            return QCoreApplication::translate("AlarmNotices", "Teplota betonu %1, nejméně %2.")
                .arg(Degrees(now.concrete), Degrees(limits.minConcrete));
        case AlarmId::ConcreteHot:
            return QCoreApplication::translate("AlarmNotices", "Teplota betonu %1, nejvýše %2.")
                .arg(Degrees(now.concrete), Degrees(limits.maxConcrete));
        case AlarmId::CoolingFast:
            return QCoreApplication::translate(
                       "AlarmNotices", "Teplota betonu %1, za hodinu smí klesnout nejvýše o %2.")
                .arg(Degrees(now.concrete), Degrees(limits.maxCoolingPerHour));
        case AlarmId::HeaterIdle:
            return QCoreApplication::translate("AlarmNotices",
                                               "Proud výstupním vedením %1 A, teplota betonu %2.")
                .arg(Number(now.current), Degrees(now.concrete));
        // A shortage has returned above, and silence comes here just when it carries a moment; the
        // sentence below then gives the concrete's temperature alone. With no default case, a
        // compiler that checks switches can point out a new alarm.
        case AlarmId::ControllerSilent:
        case AlarmId::SupplyShort:
            break;
    }
    return QCoreApplication::translate("AlarmNotices", "Teplota betonu %1.")
        .arg(Degrees(now.concrete));
}

}  // namespace

// The window's notices in its language; the monitor installs no translator, and stays Czech.
AlarmNotice OperatorNotice(const AlarmChange& change, const PourLimits& limits,
                           const QString& pourName, WindowLanguage language) {
    // Detail does not look at whether the alarm was raised or cleared; the title tells that.
    QString detail = Detail(change, limits);
    // The sentence is appended as it is, so a translation has to keep its leading space.
    if (change.heatingOff)
        detail += QCoreApplication::translate("AlarmNotices", " Vytápění je zakázáno.");
    const QString alarm = AlarmTitle(change.id, language);
    // Both places are filled in one call, so a "%2" within the pour's name is left as text and
    // does not take the alarm's title.
    const QString title =
        change.raised
            ? QStringLiteral("%1: %2").arg(pourName, alarm)
            : QCoreApplication::translate("AlarmNotices", "%1: pominulo – %2").arg(pourName, alarm);
    return {title, detail};
}

// The map sorts by AlarmId, so the alarms stand in the order of their ids, not of their times. One
// raised on 15 December at 22:14 ends in "od 15.12. 22:14", and "; " parts it from the next.
QString RaisedAlarmsLine(const std::map<AlarmId, QDateTime>& raised, WindowLanguage language) {
    QStringList alarms;
    for (const auto& [id, since] : raised)
        alarms << QCoreApplication::translate("AlarmNotices", "%1 od %2")
                      .arg(AlarmTitle(id, language), since.toString(QStringLiteral("d.M. H:mm")));
    return alarms.isEmpty() ? QString()
                            : QCoreApplication::translate("AlarmNotices", "Alarm: ") +
                                  alarms.join(QStringLiteral("; "));
}

// Nothing here goes through the translator or the Czech locale: QString::arg writes numbers with a
// point, so the log has 4.5 where the operator reads "4,5".
QString AlarmLogLine(const AlarmChange& change) {
    QString line = QStringLiteral("%1 alarm %2: %3 (%4)")
                       .arg(RecordTime(change.time),
                            change.raised ? QStringLiteral("raised") : QStringLiteral("cleared"),
                            AlarmName(change.id), AlarmCause(change.id));
    // Without a moment the line goes from the cause straight to the note on heating, if there is
    // one.
    if (change.moment)
        line += QStringLiteral(": concrete %1 °C, ambient %2 °C, current %3 A")
                    .arg(change.moment->concrete)
                    .arg(change.moment->ambient)
                    .arg(change.moment->current);
    if (change.heatingOff) line += QStringLiteral("; heating is not allowed");
    return line;
}
