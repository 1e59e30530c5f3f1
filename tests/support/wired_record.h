// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <optional>

#include "curing/record_writer.h"
#include "window/pokus1.h"

// The curing record wired to a window's stored readings as the program wires it.
class WiredRecord {
  public:
    WiredRecord(TForm1& form, const QString& path, Notices& notices) : trouble_(notices) {
        QString error;
        std::optional<ReadingsLog> log = ReadingsLog::Open(path, &error);
        EXPECT_TRUE(log) << error.toStdString();
        // Without a log writer_ stays empty and no signal is connected, so the lambda never meets
        // an empty optional.
        if (!log) return;
        writer_.emplace(std::move(*log), trouble_);
        connection_ = QObject::connect(&form, &TForm1::ReadingStored,
                                       [this](const StoredReading& r) { writer_->Take(r); });
    }
    // The connected lambda captures this and writes through writer_, so the connection has to end
    // before the members go. After a failed open connection_ is still default-constructed and
    // nothing is disconnected.
    ~WiredRecord() { QObject::disconnect(connection_); }
    WiredRecord(const WiredRecord&) = delete;
    WiredRecord& operator=(const WiredRecord&) = delete;

  private:
    NoticedRecordTrouble trouble_;
    std::optional<RecordWriter> writer_;
    QMetaObject::Connection connection_;
};
