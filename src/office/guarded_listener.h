// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <unordered_map>

// The office's listening socket, with the limits a reverse proxy would set kept before Qt's HTTP
// server reads a byte: Qt's server reads every request whole into memory however long it is, and
// closes no connection on its own. Each connection's bytes are looked at first here: a head longer
// than the limit is answered 431, a body over its limit or in chunks 413 (neither is read
// further), a head that does not arrive whole in time 408; a connection that neither sends nor
// takes anything for that time is closed, and beyond the number of connections a new one is closed
// at once.
class GuardedListener : public QTcpServer {
  public:
    struct Limits {
        int connections = 512;
        qsizetype head = 16 * 1024;  // the request line and its headers
        qsizetype body = 4 * 1024;   // a login's or a command's, with room to spare
        // For a head to arrive whole, for an idle connection, for a reader that takes nothing.
        std::chrono::milliseconds timeout{10'000};
    };

    explicit GuardedListener(Limits limits);

    // A connection that now streams events: quiet by design, so not closed for idling.
    void Streaming(QTcpSocket* socket);
    // A connection whose answer waits for something else (a command's, for the monitor's): not
    // closed for idling until it is answered.
    void Awaiting(QTcpSocket* socket, bool awaiting);

  protected:
    void incomingConnection(qintptr descriptor) override;

  private:
    enum class Phase { Idle, Head, Body, Refused };
    struct Connection {
        QPointer<QTcpSocket> socket;
        Phase phase = Phase::Idle;
        QByteArray head;
        qint64 bodyLeft = 0;
        qint64 headSince = 0;  // when the head's first byte came
        qint64 lastMove = 0;   // when a byte last came or went
        bool streaming = false;
        bool awaiting = false;
    };

    void Look(Connection& connection);
    void Refuse(Connection& connection, int status, QByteArrayView reason, QByteArrayView why);
    void Sweep();

    Limits limits_;
    std::unordered_map<QTcpSocket*, Connection> connections_;
    QElapsedTimer clock_;
    QTimer sweep_;
    bool saidFull_ = false;
};
