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
#include <QUrlQuery>
#include <list>
#include <memory>

#include "office/guarded_listener.h"
#include "office/office_commands.h"
#include "office/office_sessions.h"
#include "office/office_store.h"
#include "office/office_users.h"

// What the page may do beyond reading, for the people of the users file: log in, and command
// and see the commands of the pours given to them.
struct OfficeDesk {
    std::vector<OfficeUser> users;  // none: no login, and the page is read-only for everyone
    QString usersPath;              // where they are kept: an admin's changes are written there
    std::chrono::hours session{12};
    OfficeCommands* commands = nullptr;
    // The audit: each command as sent, and then its answer.
    std::function<void(const QString& pour, const QJsonObject& command)> sent;
    std::function<void(const QString& pour, const QJsonObject& command, const QJsonObject& answer)>
        answered;
};

// The office page over HTTP: the page and its scripts, Chart.js from where Debian installs it,
// the JSON API the page reads (/api/pours, /api/pours/<name>/readings) and /api/events, a stream
// of Server-Sent Events with every change as it arrives; with a users file, a login and the
// commands of its people (POST, each change with the session's anti-CSRF token). Through a
// listener that keeps the limits of requests and connections.
class OfficeServer {
  public:
    // `hosts`: the names a request's Host may give besides the loopback's and the listening
    // address; any other is refused (421), lest a page elsewhere read the API by DNS rebinding.
    OfficeServer(const OfficeStore& store, QString chartJs, QStringList hosts = {},
                 GuardedListener::Limits limits = {}, OfficeDesk desk = {});
    ~OfficeServer();
    OfficeServer(const OfficeServer&) = delete;
    OfficeServer& operator=(const OfficeServer&) = delete;

    // The port listened on, or 0 with the reason said when it cannot be. Once.
    quint16 Listen(const QHostAddress& address, quint16 port);
    // To every page open now, as one event.
    void Broadcast(const QJsonObject& change);
    std::size_t Watching() const { return streams_.size(); }

  private:
    struct Stream {
        QHttpServerResponder responder;
        // The server deletes the socket when the browser leaves; the responder does not know.
        QPointer<QTcpSocket> socket;
        QString asker;
    };

    // A route of its own, and one of a pour's given its name and the query; each answers only
    // to the host names it was given.
    template <typename Route>
    void Serve(const char* path, Route route);
    template <typename Route>
    void ServePour(const char* path, Route route);
    void Watch(const QHttpServerRequest& request, QHttpServerResponder& responder);
    void Send(const QByteArray& event);
    bool HostAllowed(const QHttpServerRequest& request) const;
    void ServeDesk();
    // The person whose session the request's cookie names, or none.
    const OfficeUser* Person(const QHttpServerRequest& request);
    // The person, when the request also carries the session's anti-CSRF token.
    const OfficeUser* Changer(const QHttpServerRequest& request);
    void Command(const QString& pour, const QHttpServerRequest& request,
                 QHttpServerResponder& responder);
    void ServeUsers();
    // The users file read again after an admin's change, whose sessions of `changed` end.
    std::optional<QString> Reload(const QString& changed);

    const OfficeStore& store_;
    QString chartJs_;
    QStringList hosts_;
    GuardedListener::Limits limits_;
    OfficeDesk desk_;
    OfficeSessions sessions_;
    QHttpServer server_;
    // The HTTP server takes it as its child when bound; gone before the server, it leaves it.
    std::unique_ptr<GuardedListener> listener_;
    std::list<Stream> streams_;
    QTimer keepAlive_;
};
