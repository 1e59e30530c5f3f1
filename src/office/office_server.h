// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHttpServer>
#include <QHttpServerResponder>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>
#include <list>

#include "office/office_store.h"

// The office page over HTTP, read-only: the page and its scripts, Chart.js from where Debian
// installs it, the JSON API the page reads (/api/pours, /api/pours/<name>/readings) and
// /api/events, a stream of Server-Sent Events with every change as it arrives.
class OfficeServer {
  public:
    // `hosts`: the names a request's Host may give besides the loopback's and the listening
    // address; any other is refused (421), lest a page elsewhere read the API by DNS rebinding.
    OfficeServer(const OfficeStore& store, QString chartJs, QStringList hosts = {});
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
    bool HostAllowed(const QHttpServerRequest& request) const;

    const OfficeStore& store_;
    QString chartJs_;
    QStringList hosts_;
    QHttpServer server_;
    std::list<Stream> streams_;
    QTimer keepAlive_;
};
