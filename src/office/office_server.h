// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHttpServer>
#include <QHttpServerResponder>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <list>

#include "office/office_store.h"

// The office page over HTTP, read-only: the page and its scripts, Chart.js from where Debian
// installs it, the JSON API the page reads (/api/pours, /api/pours/<name>/readings) and
// /api/events, a stream of Server-Sent Events with every change as it arrives.
class OfficeServer {
  public:
    OfficeServer(const OfficeStore& store, QString chartJs);
    OfficeServer(const OfficeServer&) = delete;
    OfficeServer& operator=(const OfficeServer&) = delete;

    // The port listened on, or 0 with the reason said when it cannot be.
    quint16 Listen(const QHostAddress& address, quint16 port);
    // To every page open now, as one event.
    void Broadcast(const QJsonObject& change);
    std::size_t Watching() const { return streams_.size(); }

  private:
    struct Stream {
        QHttpServerResponder responder;
        // The server deletes the socket when the browser leaves; the responder does not know.
        QPointer<QTcpSocket> socket;
    };

    void Send(const QByteArray& event);

    const OfficeStore& store_;
    QString chartJs_;
    QHttpServer server_;
    std::list<Stream> streams_;
    QTimer keepAlive_;
};
