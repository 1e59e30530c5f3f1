// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDateTime>
#include <QString>
#include <QTranslator>
#include <functional>
#include <memory>
#include <optional>

#include "broker/broker_connection.h"
#include "curing/curing_summary.h"
#include "curing/curve_columns.h"
#include "curing/pour_file.h"
#include "curing/readings_log.h"
#include "curing/record_writer.h"
#include "pour/pour_session.h"
#include "sim/simulator.h"
#include "sim/site.h"
#include "window/curing_chart.h"
#include "window/desktop_notifications.h"
#include "window/pokus1.h"
#include "window/window_notices.h"

// What the window program runs with, once its command line is settled.
struct WindowProgramSetup {
    Pour pour;
    std::optional<QString> port;  // none: the first FTDI converter
    bool simulate = false;
    SiteCause play = SiteCause::None;  // what the simulated site plays
    bool chart = false;
    std::optional<BrokerConnection> broker;
    std::optional<QString> logPath;  // with the log opened for it
    // Alarms are judged against a pour file's limits: without one the program records, publishes
    // and draws readings as it always has, and raises no alarm.
    bool judgesAlarms = false;
    // The window's texts, its chart's and its notifications'; the record, the broker's payloads
    // and the report stay as they are.
    WindowLanguage language = WindowLanguage::Czech;
    // The PC's clock; tests fix it.
    std::function<QDateTime()> now = [] {
        return QDateTime::currentDateTime();
    };
};

// The operator window and what its command line adds around it, wired as the program runs
// them: the pour's session takes every stored reading (the record, the broker, the strength,
// the alarms, the plan), and the window adds its own sinks: the chart, the desktop's
// notifications, the chart's alarm line. A pour with a heating plan has it drawn on the chart;
// the window proposes, and never sends a setting itself.
class WindowProgram {
  public:
    // Throws std::runtime_error when the simulated controller cannot start.
    WindowProgram(const WindowProgramSetup& setup, std::optional<ReadingsLog> log,
                  QDBusConnection bus = QDBusConnection::sessionBus());
    ~WindowProgram();
    WindowProgram(const WindowProgram&) = delete;
    WindowProgram& operator=(const WindowProgram&) = delete;

    // The window, and the chart beside it.
    void Show();

    TForm1& Window() { return *form_; }
    CuringChartWindow* Chart() { return chart_.get(); }

  private:
    void ReadRecord();
    void ShowStrength(const CuringSummary& summary);
    void ShowAlarm(const AlarmChange& change);
    PourSession::Sinks Sinks();

    WindowProgramSetup setup_;
    // Installed before the window is made, so that its texts are made in its language.
    QTranslator translator_;
    std::unique_ptr<SimulatedController> simulated_;
    WindowNotices notices_;
    NoticedRecordTrouble recordTrouble_{notices_};
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<CuringChartWindow> chart_;
    CurveColumns history_;  // the record's lines before the start, until the chart has them
    DesktopNotifications desktop_;
    // After what its sinks show on, which it reaches until it is gone.
    std::unique_ptr<PourSession> session_;
};
