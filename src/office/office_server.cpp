// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_server.h"

#include <QDateTime>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

#include "curing/alarm_catalogue.h"
#include "link/escaped.h"

Q_LOGGING_CATEGORY(lcServer, "ovladani.http")

namespace {

constexpr qint64 Day = 24 * 3'600'000LL;
constexpr int DefaultPoints = 1000;
constexpr int MostPoints = 20'000;
// A page that reads no events for this much is dropped rather than held in memory.
constexpr qint64 LongestBacklog = 4 << 20;

QHttpServerResponse Json(const QJsonDocument& document, QHttpServerResponse::StatusCode status =
                                                            QHttpServerResponse::StatusCode::Ok) {
    QHttpServerResponse response("application/json", document.toJson(QJsonDocument::Compact),
                                 status);
    response.setHeader("Cache-Control", "no-store");
    return response;
}

QByteArray MisdirectedBody() {
    return QJsonDocument(QJsonObject{{QStringLiteral("error"),
                                      QStringLiteral("this service does not answer to that host "
                                                     "name: see [http] hosts")}})
        .toJson(QJsonDocument::Compact);
}

QHttpServerResponse Refused(const QString& why) {
    return Json(QJsonDocument(QJsonObject{{QStringLiteral("error"), why}}),
                QHttpServerResponse::StatusCode::BadRequest);
}

QHttpServerResponse File(const QString& path, const QByteArray& type) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
    return QHttpServerResponse(type, file.readAll());
}

// A moment of the query, ISO 8601 with its offset; `fallback` when it is not given.
std::optional<qint64> Moment(const QUrlQuery& query, const QString& key, qint64 fallback) {
    if (!query.hasQueryItem(key)) return fallback;
    const QDateTime moment =
        QDateTime::fromString(query.queryItemValue(key, QUrl::FullyDecoded), Qt::ISODateWithMs);
    if (!moment.isValid()) return std::nullopt;
    return moment.toMSecsSinceEpoch();
}

}  // namespace

OfficeServer::OfficeServer(const OfficeStore& store, QString chartJs, QStringList hosts)
    : store_(store),
      chartJs_(std::move(chartJs)),
      hosts_(std::move(hosts) << QStringLiteral("localhost") << QStringLiteral("127.0.0.1")
                              << QStringLiteral("::1")) {
    using Method = QHttpServerRequest::Method;
    server_.route("/", Method::Get, [] {
        return File(QStringLiteral(":/office/index.html"), "text/html; charset=utf-8");
    });
    server_.route("/office.js", Method::Get, [] {
        return File(QStringLiteral(":/office/office.js"), "text/javascript; charset=utf-8");
    });
    server_.route("/office.css", Method::Get, [] {
        return File(QStringLiteral(":/office/office.css"), "text/css; charset=utf-8");
    });
    // No icon of its own: a browser that asks is told so without an error in its console.
    server_.route("/favicon.ico", Method::Get,
                  [] { return QHttpServerResponse(QHttpServerResponse::StatusCode::NoContent); });
    server_.route("/chart.js", Method::Get,
                  [this] { return File(chartJs_, "text/javascript; charset=utf-8"); });
    // The alarms' titles come from the one catalogue the programs judge and record them by.
    server_.route("/api/alarms", Method::Get, [] {
        QJsonArray alarms;
        for (const AlarmEntry& entry : AlarmCatalogue)
            alarms.append(QJsonObject{
                {QStringLiteral("id"), QLatin1String(entry.name)},
                {QStringLiteral("cause"), QLatin1String(entry.cause)},
                {QStringLiteral("title"),
                 QJsonObject{{QStringLiteral("cs"), QString::fromUtf8(entry.czech)},
                             {QStringLiteral("en"), QString::fromUtf8(entry.english)}}}});
        return Json(QJsonDocument(alarms));
    });
    server_.route("/api/pours", Method::Get, [this] {
        return Json(QJsonDocument(store_.Pours(QDateTime::currentMSecsSinceEpoch())));
    });
    server_.route(
        "/api/pours/<arg>/readings", Method::Get,
        [this](const QString& pour, const QHttpServerRequest& request) {
            const QUrlQuery query(request.url());
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            const std::optional<qint64> to = Moment(query, QStringLiteral("to"), now);
            if (!to) return Refused(QStringLiteral("to: an ISO 8601 time is needed"));
            const std::optional<qint64> from = Moment(query, QStringLiteral("from"), *to - Day);
            if (!from) return Refused(QStringLiteral("from: an ISO 8601 time is needed"));
            if (*from > *to) return Refused(QStringLiteral("from is after to"));
            bool number = true;
            const int points = query.hasQueryItem(QStringLiteral("points"))
                                   ? query.queryItemValue(QStringLiteral("points")).toInt(&number)
                                   : DefaultPoints;
            if (!number || points < 2 || points > MostPoints)
                return Refused(QStringLiteral("points: 2 to %1 are needed").arg(MostPoints));
            const std::optional<QJsonObject> readings = store_.Readings(pour, *from, *to, points);
            if (!readings)
                return Json(QJsonDocument(QJsonObject{
                                {QStringLiteral("error"), QStringLiteral("no such pour")}}),
                            QHttpServerResponse::StatusCode::NotFound);
            return Json(QJsonDocument(*readings));
        });
    server_.route("/api/events", Method::Get,
                  [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                      if (!HostAllowed(request)) {
                          responder.write(MisdirectedBody(), "application/json",
                                          QHttpServerResponder::StatusCode::MisdirectedRequest);
                          return;
                      }
                      QPointer<QTcpSocket> socket = responder.socket();
                      responder.writeStatusLine();
                      responder.writeHeader("Content-Type", "text/event-stream");
                      responder.writeHeader("Cache-Control", "no-store");
                      // nginx passes the events on as they come, whatever its buffering.
                      responder.writeHeader("X-Accel-Buffering", "no");
                      responder.writeBody(": ovladani-office\n\n");
                      streams_.push_back({std::move(responder), socket});
                  });
    // A path no route takes: the API's callers get the reason as JSON, as from every API route.
    server_.setMissingHandler([this](const QHttpServerRequest& request,
                                     QHttpServerResponder&& responder) {
        if (!HostAllowed(request)) {
            responder.write(MisdirectedBody(), "application/json",
                            QHttpServerResponder::StatusCode::MisdirectedRequest);
            return;
        }
        const QString path = request.url().path();
        if (path.startsWith(QStringLiteral("/api/")))
            responder.write(QJsonDocument(QJsonObject{
                                {QStringLiteral("error"),
                                 QStringLiteral("no such resource: %1").arg(Escaped(path, 80))}}),
                            QHttpServerResponder::StatusCode::NotFound);
        else
            responder.write("not found\n", "text/plain; charset=utf-8",
                            QHttpServerResponder::StatusCode::NotFound);
    });
    server_.afterRequest([this](QHttpServerResponse&& response, const QHttpServerRequest& request) {
        if (!HostAllowed(request))
            response = QHttpServerResponse("application/json", MisdirectedBody(),
                                           QHttpServerResponse::StatusCode::MisdirectedRequest);
        // The page shows what pours publish: nothing it shows may run as a script.
        response.setHeader("Content-Security-Policy",
                           "default-src 'self'; img-src 'self' data:; object-src 'none'; "
                           "base-uri 'none'; frame-ancestors 'none'");
        response.setHeader("X-Content-Type-Options", "nosniff");
        return std::move(response);
    });
    keepAlive_.setInterval(15'000);
    QObject::connect(&keepAlive_, &QTimer::timeout, [this] { Send(": \n\n"); });
    keepAlive_.start();
}

quint16 OfficeServer::Listen(const QHostAddress& address, quint16 port) {
    hosts_ << address.toString().toLower();
    const quint16 listening = server_.listen(address, port);
    if (listening == 0)
        qCWarning(lcServer).noquote() << "cannot listen on" << address.toString() << "port" << port;
    return listening;
}

bool OfficeServer::HostAllowed(const QHttpServerRequest& request) const {
    QString host = QString::fromLatin1(request.value("Host")).toLower();
    // Without its port, and an IPv6 address without its brackets.
    if (host.startsWith(u'[')) {
        host = host.mid(1, host.indexOf(u']') - 1);
    } else if (const qsizetype colon = host.indexOf(u':'); colon >= 0) {
        host.truncate(colon);
    }
    return hosts_.contains(host);
}

void OfficeServer::Broadcast(const QJsonObject& change) {
    Send("data: " + QJsonDocument(change).toJson(QJsonDocument::Compact) + "\n\n");
}

void OfficeServer::Send(const QByteArray& event) {
    for (auto stream = streams_.begin(); stream != streams_.end();) {
        if (!stream->socket || stream->socket->state() != QAbstractSocket::ConnectedState ||
            stream->socket->bytesToWrite() > LongestBacklog) {
            if (stream->socket) stream->socket->disconnectFromHost();
            stream = streams_.erase(stream);
            continue;
        }
        stream->responder.writeBody(event);
        ++stream;
    }
}
