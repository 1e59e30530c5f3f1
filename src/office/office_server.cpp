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
#include <algorithm>
#include <limits>

#include "curing/alarm_catalogue.h"
#include "link/escaped.h"

// Answers the office's web page and its JSON API. Handlers registered at construction check the
// request's Host, build an Answer from the store, the desk or a file, and write it out at once.
// Two paths keep the responder longer: Watch stores it in streams_, which Broadcast and the
// keep-alive timer write to through Send, and Command holds it until the pour answers. A login
// gives a session cookie and an anti-CSRF token; Person reads the first, Changer needs both.
// Nothing is served before Listen binds the listener, and pointers to users last only until Reload
// replaces the list.
Q_LOGGING_CATEGORY(lcServer, "ovladani.http")

namespace {

// In milliseconds, 86,400,000 of them, like the moments the queries are turned into. It is the
// span of readings given when the query names no start.
constexpr qint64 Day = 24 * 3'600'000LL;
constexpr int DefaultPoints = 1000;
constexpr int MostPoints = 20'000;
constexpr int DefaultEvents = 100;
constexpr int MostEvents = 500;
// A page that reads no events for this much is dropped rather than held in memory.
constexpr qint64 LongestBacklog = 256 << 10;
// Pages that follow the pours at once, in all and from one browser's address: each holds a
// connection and its backlog.
constexpr qsizetype MostStreams = 128;
// An eighth of the total, so one address at its limit still leaves 112 places for the others.
constexpr qsizetype MostStreamsFromOne = 16;
// HEAD goes through the same handlers as GET. Reply leaves out its body at the end, so a route
// need not tell the two apart.
constexpr auto Methods = QHttpServerRequest::Method::Get | QHttpServerRequest::Method::Head;

// What a route answers; HEAD is answered with its head alone.
struct Answer {
    QHttpServerResponder::StatusCode status = QHttpServerResponder::StatusCode::Ok;
    QByteArray type;
    QByteArray body;
    // Beside those every answer has: a download's Content-Disposition, a login's Set-Cookie.
    std::vector<std::pair<QByteArray, QByteArray>> headers;
};

// The type must stay exactly this text, with no charset after it: WriteHead compares it whole to
// decide on Cache-Control.
Answer Json(const QJsonDocument& document,
            QHttpServerResponder::StatusCode status = QHttpServerResponder::StatusCode::Ok) {
    return {status, "application/json", document.toJson(QJsonDocument::Compact)};
}

Answer Error(const QString& why, QHttpServerResponder::StatusCode status) {
    return Json(QJsonDocument(QJsonObject{{QStringLiteral("error"), why}}), status);
}

Answer Refused(const QString& why) {
    return Error(why, QHttpServerResponder::StatusCode::BadRequest);
}

// A pour's answer, or 404 for a pour the office never heard of.
Answer Found(const std::optional<QJsonObject>& answer) {
    if (!answer)
        return Error(QStringLiteral("no such pour"), QHttpServerResponder::StatusCode::NotFound);
    return Json(QJsonDocument(*answer));
}

// Reads the whole file into memory at each request, so a file changed on disk is served anew
// without a restart. Whatever keeps it from opening, the answer is 404. Paths that begin with ":/"
// are Qt resources built into the program.
Answer File(const QString& path, const QByteArray& type) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QHttpServerResponder::StatusCode::NotFound, "text/plain; charset=utf-8",
                "not found\n"};
    return {QHttpServerResponder::StatusCode::Ok, type, file.readAll()};
}

// Leaves the head open: the caller may add headers of its own until its first writeBody, which
// ends the head. A header written after that would land in the body.
void WriteHead(QHttpServerResponder& responder, QHttpServerResponder::StatusCode status,
               const QByteArray& type) {
    responder.writeStatusLine(status);
    responder.writeHeader("Content-Type", type);
    // The page shows what pours publish: nothing it shows may run as a script.
    responder.writeHeader("Content-Security-Policy",
                          "default-src 'self'; img-src 'self' data:; object-src 'none'; "
                          "base-uri 'none'; frame-ancestors 'none'");
    // Browsers then keep to the declared type and do not guess another from the content, so text
    // from a pour is not taken for a page or a script.
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    // API answers and the event stream show the state of one moment, and some hold a person's
    // anti-CSRF token, so no cache may keep them.
    if (type == "application/json" || type == "text/event-stream")
        responder.writeHeader("Cache-Control", "no-store");
}

Answer Misdirected() {
    return Error(QStringLiteral("this service does not answer to that host name: see [http] hosts"),
                 QHttpServerResponder::StatusCode::MisdirectedRequest);
}

// Content-Length is the full body's size even when the body is left out, as HEAD must give the
// head that GET would. The empty writeBody is still needed then, since it ends the head. Command
// calls this directly: it answers POST alone, and by the time the pour answers the request is
// gone.
void WriteAnswer(QHttpServerResponder& responder, const Answer& answer, bool withBody = true) {
    WriteHead(responder, answer.status, answer.type);
    for (const auto& [name, value] : answer.headers) responder.writeHeader(name, value);
    responder.writeHeader("Content-Length", QByteArray::number(answer.body.size()));
    responder.writeBody(withBody ? answer.body : QByteArray());
}

void Reply(const QHttpServerRequest& request, QHttpServerResponder& responder,
           const Answer& answer) {
    WriteAnswer(responder, answer, request.method() != QHttpServerRequest::Method::Head);
}

// A POST's body is JSON, said so: a form of another site cannot send that without the browser
// asking this service first, which it never allows.
bool SaysJson(const QHttpServerRequest& request) {
    // Only the part before the first semicolon counts, in any case: "Application/JSON;
    // charset=utf-8" passes. Without the header the value is empty and the check fails.
    return request.value("Content-Type").split(';').first().trimmed().toLower() ==
           "application/json";
}

// Checked when the name is nobody's, so that a wrong name takes as long as a wrong password.
const QByteArray& NobodysHash() {
    // Hashed once, at the first need, and kept for the life of the program.
    static const QByteArray hash = HashPassword(QByteArrayLiteral("nobody's password"));
    return hash;
}

constexpr char SessionCookieName[] = "ovladani_session";
constexpr int MostCommandsShown = 50;

// Takes the first cookie of the session's name, or returns an empty token when there is none,
// which Person treats as not logged in.
QByteArray SessionToken(const QHttpServerRequest& request) {
    for (const QByteArray& cookie : request.value("Cookie").split(';')) {
        const QByteArray trimmed = cookie.trimmed();
        // The '=' belongs to the match, so a cookie whose name merely begins the same way is
        // passed over. sizeof counts the closing zero of the name: 16 characters give 17, which is
        // just the length of the name with its '='.
        if (trimmed.startsWith(QByteArray(SessionCookieName) + '='))
            return trimmed.mid(sizeof(SessionCookieName));
    }
    return {};
}

// Secure when the browser came over TLS through the proxy on this host, which says so.
QByteArray SessionCookie(const QByteArray& token, const QHttpServerRequest& request,
                         std::chrono::seconds life) {
    // HttpOnly keeps the token from the page's scripts, and SameSite=Strict keeps the browser from
    // sending it with requests that other sites start. A life of 0 makes the browser drop the
    // cookie, which is how a logout clears it.
    QByteArray cookie =
        QByteArray(SessionCookieName) + '=' + token +
        "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + QByteArray::number(life.count());
    // The header is believed only from this host, since a browser that connects directly could
    // write anything into it.
    if (request.remoteAddress().isLoopback() &&
        request.value("X-Forwarded-Proto").compare("https", Qt::CaseInsensitive) == 0)
        cookie += "; Secure";
    return cookie;
}

// What the page may know of a person. The password's hash is left out on purpose: this object goes
// out in the answers to /api/me, /api/login and /api/users.
QJsonObject PersonJson(const OfficeUser& user) {
    return {{QStringLiteral("name"), user.name},
            {QStringLiteral("role"), RoleName(user.role)},
            {QStringLiteral("pours"), QJsonArray::fromStringList(user.pours)},
            {QStringLiteral("sites"), QJsonArray::fromStringList(user.sites)}};
}

// Who asked: the browser's address, which the proxy on this host passes on.
QString Asker(const QHttpServerRequest& request) {
    const QByteArray forwarded = request.value("X-Forwarded-For");
    // A proxy adds the address it saw at the end of the list, so of "first, second" the second is
    // taken; what stands before it came with the request and proves nothing. From a connection
    // that is not local the header is ignored, or a browser could pick the address that logins and
    // streams are counted by.
    if (request.remoteAddress().isLoopback() && !forwarded.isEmpty())
        return QString::fromLatin1(forwarded.split(',').last().trimmed());
    return request.remoteAddress().toString();
}

// A moment of the query, ISO 8601 with its offset; `fallback` when it is not given.
std::optional<qint64> Moment(const QUrlQuery& query, const QString& key, qint64 fallback) {
    // Three outcomes: the fallback for a missing key, none for a text that is no time, otherwise
    // milliseconds since the epoch. Callers turn none into a 400, so a mistyped time is not
    // silently replaced by the fallback.
    if (!query.hasQueryItem(key)) return fallback;
    // FullyDecoded undoes the percent signs of the query, so "%2B02%3A00" is read as the offset
    // "+02:00". A time without an offset is taken in this computer's own time zone.
    const QDateTime moment =
        QDateTime::fromString(query.queryItemValue(key, QUrl::FullyDecoded), Qt::ISODateWithMs);
    if (!moment.isValid()) return std::nullopt;
    return moment.toMSecsSinceEpoch();
}

// A whole number of the query from `least` to `most`, `fallback` when it is not given; none when
// it is given otherwise.
std::optional<int> Count(const QUrlQuery& query, const QString& key, int fallback, int least,
                         int most) {
    if (!query.hasQueryItem(key)) return fallback;
    // toInt reports through this flag, as 0 could also be a number really given. An empty value,
    // letters or a number too large for int leave it false. Both bounds are allowed: with a most
    // of 20,000, 20000 passes and 20001 gives none.
    bool number = false;
    const int value = query.queryItemValue(key).toInt(&number);
    if (!number || value < least || value > most) return std::nullopt;
    return value;
}

}  // namespace

// For routes that need nothing of the request: `route` takes no arguments and returns an Answer.
// It runs only once the host name is accepted, so a misdirected request does not reach the store.
template <typename Route>
void OfficeServer::Serve(const char* path, Route route) {
    server_.route(
        path, Methods,
        [this, route](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            Reply(request, responder, HostAllowed(request) ? route() : Misdirected());
        });
}

// As Serve, for paths with one <arg>: the router passes that part of the path as `pour`, and the
// route also gets the parsed query. Whether the pour exists is left to the route.
template <typename Route>
void OfficeServer::ServePour(const char* path, Route route) {
    server_.route(
        path, Methods,
        [this, route](const QString& pour, const QHttpServerRequest& request,
                      QHttpServerResponder&& responder) {
            Reply(request, responder,
                  HostAllowed(request) ? route(pour, QUrlQuery(request.url())) : Misdirected());
        });
}

// The hosts should come in lower case, since HostAllowed lowers the request's name and then
// compares exactly. The local names are added so that the page opens on this computer whatever the
// settings list. sessions_ reads desk_, not the moved-from parameter, so the class must declare
// desk_ before sessions_: members are initialised in the order of their declaration.
OfficeServer::OfficeServer(const OfficeStore& store, QString chartJs, QStringList hosts,
                           GuardedListener::Limits limits, OfficeDesk desk)
    : store_(store),
      chartJs_(std::move(chartJs)),
      hosts_(std::move(hosts) << QStringLiteral("localhost") << QStringLiteral("127.0.0.1")
                              << QStringLiteral("::1")),
      limits_(limits),
      desk_(std::move(desk)),
      sessions_(desk_.session) {
    ServeDesk();
    ServeUsers();
    Serve("/",
          [] { return File(QStringLiteral(":/office/index.html"), "text/html; charset=utf-8"); });
    Serve("/office.js", [] {
        return File(QStringLiteral(":/office/office.js"), "text/javascript; charset=utf-8");
    });
    Serve("/office.css",
          [] { return File(QStringLiteral(":/office/office.css"), "text/css; charset=utf-8"); });
    // No icon of its own: a browser that asks is told so without an error in its console.
    Serve("/favicon.ico", [] {
        return Answer{QHttpServerResponder::StatusCode::NoContent, "image/x-icon", {}};
    });
    // The path is a setting given to the constructor, not a resource of the program, so a wrong
    // one shows as a 404 for this script alone.
    Serve("/chart.js", [this] { return File(chartJs_, "text/javascript; charset=utf-8"); });
    // The alarms' titles come from the one catalogue the programs judge and record them by.
    Serve("/api/alarms", [] {
        QJsonArray alarms;
        // Ids and causes are read as Latin-1 and the titles as UTF-8, which the Czech letters
        // need.
        for (const AlarmEntry& entry : AlarmCatalogue)
            alarms.append(QJsonObject{
                {QStringLiteral("id"), QLatin1String(entry.name)},
                {QStringLiteral("cause"), QLatin1String(entry.cause)},
                {QStringLiteral("title"),
                 QJsonObject{{QStringLiteral("cs"), QString::fromUtf8(entry.czech)},
                             {QStringLiteral("en"), QString::fromUtf8(entry.english)}}}});
        return Json(QJsonDocument(alarms));
    });
    Serve("/api/pours", [this] {
        return Json(QJsonDocument(store_.Pours(QDateTime::currentMSecsSinceEpoch())));
    });
    ServePour("/api/pours/<arg>/readings", [this](const QString& pour, const QUrlQuery& query) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const std::optional<qint64> to = Moment(query, QStringLiteral("to"), now);
        if (!to) return Refused(QStringLiteral("to: an ISO 8601 time is needed"));
        // Counted back from `to`, not from now, which is why `to` is read first: with only to=noon
        // on the 3rd, the readings start at noon on the 2nd.
        const std::optional<qint64> from = Moment(query, QStringLiteral("from"), *to - Day);
        if (!from) return Refused(QStringLiteral("from: an ISO 8601 time is needed"));
        // Equal moments pass; only a span that runs backwards is refused.
        if (*from > *to) return Refused(QStringLiteral("from is after to"));
        const std::optional<int> points =
            Count(query, QStringLiteral("points"), DefaultPoints, 2, MostPoints);
        if (!points) return Refused(QStringLiteral("points: 2 to %1 are needed").arg(MostPoints));
        return Found(store_.Readings(pour, *from, *to, *points));
    });
    Serve("/api/finished", [this] { return Json(QJsonDocument(store_.Finished())); });
    // The record as the office kept it, for a pour whose site PC is gone.
    ServePour("/api/pours/<arg>/record.csv", [this](const QString& pour, const QUrlQuery&) {
        const std::optional<QByteArray> record = store_.Record(pour);
        if (!record)
            return Error(QStringLiteral("no such pour"),
                         QHttpServerResponder::StatusCode::NotFound);
        // Written out here because Json and Error set no extra headers. "attachment" makes the
        // browser save the record under the pour's name instead of showing it.
        return Answer{
            QHttpServerResponder::StatusCode::Ok,
            "text/csv; charset=utf-8",
            *record,
            {{"Content-Disposition", "attachment; filename=\"" + pour.toLatin1() + ".csv\""}}};
    });
    ServePour("/api/pours/<arg>/events", [this](const QString& pour, const QUrlQuery& query) {
        // Without `before` the greatest moment there is stands in, so no event is cut off by time
        // and only the limit bounds the answer.
        const std::optional<qint64> before =
            Moment(query, QStringLiteral("before"), std::numeric_limits<qint64>::max());
        if (!before) return Refused(QStringLiteral("before: an ISO 8601 time is needed"));
        const std::optional<int> limit =
            Count(query, QStringLiteral("limit"), DefaultEvents, 1, MostEvents);
        if (!limit) return Refused(QStringLiteral("limit: 1 to %1 are needed").arg(MostEvents));
        return Found(store_.Events(pour, *before, *limit));
    });
    // Not through Serve, which writes a complete answer and is done: Watch has to take the
    // responder over and keep it.
    server_.route("/api/events", Methods,
                  [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                      Watch(request, responder);
                  });
    // A path no route takes: the API's callers get the reason as JSON, as from every API route.
    server_.setMissingHandler(
        [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            const QString path = request.url().path();
            // The order matters: a wrong host name is told nothing about paths or methods. A known
            // path asked with a method its routes do not take also ends here, so DELETE on
            // /api/pours gets 405, while POST on it gets the 404 for an API path.
            if (!HostAllowed(request))
                Reply(request, responder, Misdirected());
            else if (request.method() != QHttpServerRequest::Method::Get &&
                     request.method() != QHttpServerRequest::Method::Head &&
                     request.method() != QHttpServerRequest::Method::Post)
                Reply(request, responder,
                      Error(QStringLiteral("only GET, HEAD and POST are answered here"),
                            QHttpServerResponder::StatusCode::MethodNotAllowed));
            else if (path.startsWith(QStringLiteral("/api/")))
                Reply(request, responder,
                      Error(QStringLiteral("no such resource: %1").arg(Escaped(path, 80)),
                            QHttpServerResponder::StatusCode::NotFound));
            else
                Reply(request, responder,
                      {QHttpServerResponder::StatusCode::NotFound, "text/plain; charset=utf-8",
                       "not found\n"});
        });
    // Every 15 seconds each open stream gets a line that starts with a colon, which browsers
    // ignore as a comment. It keeps quiet connections from looking idle, and as it goes through
    // Send it also clears away streams whose page has left, even when no pour changes.
    keepAlive_.setInterval(15'000);
    QObject::connect(&keepAlive_, &QTimer::timeout, [this] { Send(": \n\n"); });
    keepAlive_.start();
}

OfficeServer::~OfficeServer() = default;

// Opens an event stream and keeps its responder in streams_ for Send. Refusals are answered in
// full through Reply before any of the stream's head is written, as the status could not be
// changed later.
void OfficeServer::Watch(const QHttpServerRequest& request, QHttpServerResponder& responder) {
    if (!HostAllowed(request)) return Reply(request, responder, Misdirected());
    const QString asker = Asker(request);
    // A page that has just closed still counts until the next Send removes its stream, which the
    // keep-alive brings about within some 15 seconds.
    const auto fromAsker = std::ranges::count(streams_, asker, &Stream::asker);
    if (std::ssize(streams_) >= MostStreams || fromAsker >= MostStreamsFromOne) {
        if (fromAsker == MostStreamsFromOne || std::ssize(streams_) == MostStreams)
            qCInfo(lcServer).noquote() << "event streams refused beyond" << MostStreams
                                       << "in all and" << MostStreamsFromOne << "from" << asker;
        return Reply(request, responder,
                     Error(QStringLiteral("too many pages follow the pours now"),
                           QHttpServerResponder::StatusCode::ServiceUnavailable));
    }
    // No Content-Length is written, unlike in WriteAnswer: the stream has no end known in advance.
    WriteHead(responder, QHttpServerResponder::StatusCode::Ok, "text/event-stream");
    // nginx passes the events on as they come, whatever its buffering.
    responder.writeHeader("X-Accel-Buffering", "no");
    // A HEAD request gets the same head but must not enter streams_, where Send would write a body
    // to it. With no length given, closing the connection is what marks the end of the answer.
    if (request.method() == QHttpServerRequest::Method::Head) {
        responder.writeHeader("Connection", "close");
        responder.writeBody(QByteArray());
        if (QTcpSocket* socket = responder.socket()) socket->disconnectFromHost();
        return;
    }
    // A comment that the browser ignores, sent at once so that the head goes out and the page sees
    // the stream open before the first change.
    responder.writeBody(": ovladani-office\n\n");
    // Taken before the responder is moved away below. The QPointer turns null when the socket is
    // deleted, which Send tests before it touches the socket.
    QPointer<QTcpSocket> socket = responder.socket();
    if (listener_ && socket) listener_->Streaming(socket);
    streams_.push_back({std::move(responder), socket, asker});
}

// Returns the port really taken, which with port 0 is the one the system chose, or 0 when
// listening failed.
quint16 OfficeServer::Listen(const QHostAddress& address, quint16 port) {
    // Lets the page be opened by the address itself, in lower case as HostAllowed compares it.
    hosts_ << address.toString().toLower();
    listener_ = std::make_unique<GuardedListener>(limits_);
    if (!listener_->listen(address, port)) {
        qCWarning(lcServer).noquote() << "cannot listen on" << address.toString() << "port"
                                      << port + QStringLiteral(":") << listener_->errorString();
        // Leaves the pointer null after a failure; Watch and Command test it before they call the
        // listener.
        listener_.reset();
        return 0;
    }
    // Only after listen has succeeded: QHttpServer expects a server that is already listening.
    server_.bind(listener_.get());
    return listener_->serverPort();
}

// Who is logged in by the request's cookie, or null. The result points into desk_.users and must
// not be kept across Reload. Enough for reading; what changes something asks Changer.
const OfficeUser* OfficeServer::Person(const QHttpServerRequest& request) {
    const QByteArray token = SessionToken(request);
    if (token.isEmpty()) return nullptr;
    const OfficeSessions::Session* session =
        sessions_.Find(token, QDateTime::currentMSecsSinceEpoch());
    if (!session) return nullptr;
    // The session holds only the name, and the person is looked up anew at each request. A new
    // role or new pours therefore count at once, and someone no longer in the list is nobody even
    // with a session still open.
    const auto user = std::ranges::find(desk_.users, session->user, &OfficeUser::name);
    return user == desk_.users.end() ? nullptr : &*user;
}

// As Person, but the request must also carry the session's anti-CSRF token in a header of its own.
// A browser adds the cookie by itself, while the header has to be set by the page's script, which
// learns the token from /api/me or the login.
const OfficeUser* OfficeServer::Changer(const QHttpServerRequest& request) {
    const OfficeUser* person = Person(request);
    if (!person) return nullptr;
    // Looked up again because Person gives back the user alone. The clock is read a second time as
    // well, so the session may have run out in between, and it is tested before its token is read.
    const OfficeSessions::Session* session =
        sessions_.Find(SessionToken(request), QDateTime::currentMSecsSinceEpoch());
    const QByteArray csrf = request.value("X-CSRF-Token");
    return session && !csrf.isEmpty() && csrf == session->csrf ? person : nullptr;
}

// The handlers registered here directly on server_ need the request itself, so each has to make
// the HostAllowed check that Serve and ServePour make for theirs. A new one must begin with it
// too.
void OfficeServer::ServeDesk() {
    server_.route(
        "/api/me", Methods,
        [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            if (!HostAllowed(request)) return Reply(request, responder, Misdirected());
            const OfficeUser* person = Person(request);
            // "login" says whether there is anybody who could log in, and "user" stays null until
            // someone has. Nobody being logged in is a normal answer here, not an error.
            QJsonObject me{{QStringLiteral("login"), !desk_.users.empty()},
                           {QStringLiteral("user"), QJsonValue::Null}};
            if (person) {
                me.insert(QStringLiteral("user"), PersonJson(*person));
                // Lets a page that was reloaded go on making changes: its script has lost the
                // token and cannot get at the session's cookie.
                me.insert(
                    QStringLiteral("csrf"),
                    QString::fromLatin1(
                        sessions_.Find(SessionToken(request), QDateTime::currentMSecsSinceEpoch())
                            ->csrf));
            }
            Reply(request, responder, Json(QJsonDocument(me)));
        });
    server_.route(
        "/api/login", QHttpServerRequest::Method::Post,
        [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            if (!HostAllowed(request)) return Reply(request, responder, Misdirected());
            if (desk_.users.empty())
                return Reply(request, responder,
                             Error(QStringLiteral("no users file: the page is read-only"),
                                   QHttpServerResponder::StatusCode::NotFound));
            // At a login there is no session yet and so no anti-CSRF token to ask for; the content
            // type is what keeps another site's form out.
            if (!SaysJson(request))
                return Reply(request, responder,
                             Error(QStringLiteral("a JSON body (application/json) is needed"),
                                   QHttpServerResponder::StatusCode::UnsupportedMediaType));
            // A body that is not a JSON object becomes an empty one, whose empty name and password
            // the next check refuses.
            const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
            const QString name = body.value(QStringLiteral("name")).toString();
            const QByteArray password = body.value(QStringLiteral("password")).toString().toUtf8();
            // The log lines below write the name as it is, without Escaped as for the address, so
            // nothing that IsUserName rejects may get past this point.
            if (!IsUserName(name) || password.isEmpty())
                return Reply(request, responder,
                             Refused(QStringLiteral("a name and a password are needed")));
            const QString address = Asker(request);
            // One reading of the clock serves the whole login, so the session opened below is
            // looked up at the very moment it began.
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            // Asked before the password is looked at: during the wait even the right one is
            // refused, and no hashing is spent on the attempt.
            if (const auto wait = sessions_.Wait(address, name, now)) {
                Answer answer = Error(
                    QStringLiteral("too many failed logins: try again in %1 s").arg(wait->count()),
                    QHttpServerResponder::StatusCode::TooManyRequests);
                answer.headers.emplace_back("Retry-After", QByteArray::number(wait->count()));
                return Reply(request, responder, answer);
            }
            const auto user = std::ranges::find(desk_.users, name, &OfficeUser::name);
            const bool known = user != desk_.users.end();
            // The order matters. With !known first, || would skip the hashing for an unknown name
            // and answer sooner than for a known one. !known must still follow, or the password
            // behind NobodysHash would let an unknown name through.
            if (!PasswordMatches(known ? user->hash : NobodysHash(), password) || !known) {
                if (sessions_.Failed(address, name, now))
                    qCWarning(lcServer).noquote() << "failed logins from" << Escaped(address, 60)
                                                  << "or for" << name << "are slowed from now on";
                qCInfo(lcServer).noquote()
                    << "a failed login from" << Escaped(address, 60) << "as" << name;
                // The same words for an unknown name and a wrong password, so the answer does not
                // tell which names exist.
                return Reply(request, responder,
                             Error(QStringLiteral("wrong name or password"),
                                   QHttpServerResponder::StatusCode::Unauthorized));
            }
            sessions_.Succeeded(address, name);
            const QByteArray token = sessions_.Open(name, now);
            qCInfo(lcServer).noquote() << name << "logged in from" << Escaped(address, 60);
            // The same shape as the answer of /api/me, so the page has the person and the token
            // without asking again.
            QJsonObject me{
                {QStringLiteral("login"), true},
                {QStringLiteral("user"), PersonJson(*user)},
                {QStringLiteral("csrf"), QString::fromLatin1(sessions_.Find(token, now)->csrf)}};
            Answer answer = Json(QJsonDocument(me));
            // The cookie's life comes from the same desk_.session that sessions_ was made with, so
            // the browser and the server count with one length.
            answer.headers.emplace_back(
                "Set-Cookie",
                SessionCookie(token, request,
                              std::chrono::duration_cast<std::chrono::seconds>(desk_.session)));
            Reply(request, responder, answer);
        });
    server_.route("/api/logout", QHttpServerRequest::Method::Post,
                  [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                      if (!HostAllowed(request)) return Reply(request, responder, Misdirected());
                      // A logout is a change as well: without the token another page could end
                      // somebody's session.
                      if (!Changer(request))
                          return Reply(request, responder,
                                       Error(QStringLiteral("no session, or no anti-CSRF token"),
                                             QHttpServerResponder::StatusCode::Forbidden));
                      sessions_.Close(SessionToken(request));
                      Answer answer = Json(
                          QJsonDocument(QJsonObject{{QStringLiteral("user"), QJsonValue::Null}}));
                      // An empty token with a life of 0 makes the browser delete its cookie,
                      // besides the session being closed here.
                      answer.headers.emplace_back(
                          "Set-Cookie", SessionCookie({}, request, std::chrono::seconds(0)));
                      Reply(request, responder, answer);
                  });
    server_.route("/api/pours/<arg>/command", QHttpServerRequest::Method::Post,
                  [this](const QString& pour, const QHttpServerRequest& request,
                         QHttpServerResponder&& responder) { Command(pour, request, responder); });
    ServePour("/api/pours/<arg>/commands", [this](const QString& pour, const QUrlQuery&) {
        // Asked separately so that an unknown pour gets 404, while a known one without commands
        // gets whatever list the store has for it.
        if (!store_.Known(pour))
            return Error(QStringLiteral("no such pour"),
                         QHttpServerResponder::StatusCode::NotFound);
        return Json(QJsonDocument(
            QJsonObject{{QStringLiteral("pour"), pour},
                        {QStringLiteral("commands"), store_.Commands(pour, MostCommandsShown)}}));
    });
}

// Checks run from who asks to what is asked: host, session with token, pour, the person's right to
// it, then the body. Once the command is sent the handler returns without an answer, and the
// callback given to Send writes it when the pour replies. Until then the browser's request stays
// open.
void OfficeServer::Command(const QString& pour, const QHttpServerRequest& request,
                           QHttpServerResponder& responder) {
    if (!HostAllowed(request)) return Reply(request, responder, Misdirected());
    const OfficeUser* person = Changer(request);
    if (!person)
        return Reply(request, responder,
                     Error(QStringLiteral("log in first; a change needs the session's anti-CSRF "
                                          "token"),
                           QHttpServerResponder::StatusCode::Forbidden));
    if (!store_.Known(pour))
        return Reply(
            request, responder,
            Error(QStringLiteral("no such pour"), QHttpServerResponder::StatusCode::NotFound));
    // The right may rest on the pour or on its site, so the site is fetched from the store and not
    // taken from the request.
    if (!MayAct(*person, pour, store_.Site(pour)))
        return Reply(request, responder,
                     Error(QStringLiteral("%1 may not command pour %2").arg(person->name, pour),
                           QHttpServerResponder::StatusCode::Forbidden));
    QJsonParseError error{};
    const QJsonDocument body = QJsonDocument::fromJson(request.body(), &error);
    if (!SaysJson(request) || error.error != QJsonParseError::NoError || !body.isObject())
        return Reply(request, responder, Refused(QStringLiteral("a JSON object is needed")));
    // Refusal gives the reason when the command is not acceptable and nothing when it is; the
    // reason goes to the page word for word.
    if (const auto refused = OfficeCommands::Refusal(body.object()))
        return Reply(request, responder, Refused(*refused));
    if (!desk_.commands)
        return Reply(request, responder,
                     Error(QStringLiteral("this service sends no commands"),
                           QHttpServerResponder::StatusCode::ServiceUnavailable));
    // Taken while `responder` still has it. From the move on the next line, answers must go
    // through `held`.
    QPointer<QTcpSocket> socket = responder.socket();
    // A responder can be moved but not copied. Sharing it lets both the callback and the conflict
    // answer below write with it, and keeps it alive after this handler returns.
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    const std::optional<QJsonObject> sent = desk_.commands->Send(
        pour, body.object(), person->name,
        [this, pour, socket, held](const QJsonObject& command, const QJsonObject& answer) {
            // Told before the socket is tested, so the answer is passed on even when nobody waits
            // for it any more.
            if (desk_.answered) desk_.answered(pour, command, answer);
            if (!socket) return;  // the browser left: the audit has the answer
            // Ends the waiting state set after Send, before the answer is written.
            if (listener_) listener_->Awaiting(socket, false);
            WriteAnswer(*held, Json(QJsonDocument(answer)));
        });
    // Nothing comes back when the command was not taken because an earlier one for this pour is
    // still open. The page gets 409 at once.
    if (!sent) {
        WriteAnswer(*held,
                    Error(QStringLiteral("a command for pour %1 waits for its answer").arg(pour),
                          QHttpServerResponder::StatusCode::Conflict));
        return;
    }
    // Set only for a command that was really sent. The callback sets it back, so it has to run
    // after this line: were it called from within Send, the socket would stay marked as awaiting.
    if (listener_ && socket) listener_->Awaiting(socket, true);
    qCInfo(lcServer).noquote() << person->name << "sent command"
                               << sent->value(QStringLiteral("id")).toString() << "to" << pour;
    if (desk_.sent) desk_.sent(pour, *sent);
}

// Reads the users file again after a change and returns the reason when that fails. The old list
// and its sessions then stay as they were. On success the list is replaced, which leaves earlier
// pointers from Person or Changer dangling.
std::optional<QString> OfficeServer::Reload(const QString& changed) {
    auto read = ReadUsers(desk_.usersPath);
    if (const QString* wrong = std::get_if<QString>(&read)) return *wrong;
    desk_.users = std::get<std::vector<OfficeUser>>(std::move(read));
    // After the new list is in place, so that whoever was changed logs in again under the new
    // entry.
    sessions_.CloseAllOf(changed);
    return std::nullopt;
}

// An admin adds, changes and removes the page's people; nobody else sees them.
void OfficeServer::ServeUsers() {
    // Looking at the list needs an admin's session; changing it needs the anti-CSRF token as well,
    // hence the `change` flag. The handlers below take copies of this lambda and of `forbidden`,
    // as both are gone when ServeUsers returns.
    const auto admin = [this](const QHttpServerRequest& request, bool change) -> const OfficeUser* {
        const OfficeUser* person = change ? Changer(request) : Person(request);
        return person && person->role == Role::Admin ? person : nullptr;
    };
    const auto forbidden = [] {
        return Error(QStringLiteral("only an admin, logged in, manages the users"),
                     QHttpServerResponder::StatusCode::Forbidden);
    };
    server_.route("/api/users", Methods,
                  [this, admin, forbidden](const QHttpServerRequest& request,
                                           QHttpServerResponder&& responder) {
                      if (!HostAllowed(request)) return Reply(request, responder, Misdirected());
                      if (!admin(request, false)) return Reply(request, responder, forbidden());
                      QJsonArray users;
                      for (const OfficeUser& user : desk_.users) users.append(PersonJson(user));
                      Reply(request, responder, Json(QJsonDocument(users)));
                  });
    server_.route(
        "/api/users", QHttpServerRequest::Method::Post,
        [this, admin, forbidden](const QHttpServerRequest& request,
                                 QHttpServerResponder&& responder) {
            if (!HostAllowed(request)) return Reply(request, responder, Misdirected());
            const OfficeUser* by = admin(request, true);
            if (!by) return Reply(request, responder, forbidden());
            const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
            const std::optional<Role> role =
                RoleNamed(body.value(QStringLiteral("role")).toString());
            // Forgiving by design of the loop: a missing key or a value that is no array gives an
            // empty list, other things than text and empty texts are dropped, and a name is cut at
            // 200 characters.
            const auto names = [&body](const char* key) {
                QStringList names;
                for (const QJsonValue& name : body.value(QLatin1String(key)).toArray())
                    if (name.isString() && !name.toString().isEmpty())
                        names << name.toString().left(200);
                return names;
            };
            // `body` was parsed above, but nothing is written before this check. An unknown or
            // missing role is refused, not replaced by a default.
            if (!SaysJson(request) || !role)
                return Reply(request, responder,
                             Refused(QStringLiteral("a JSON object with name, role (viewer, "
                                                    "operator or admin), pours, sites and "
                                                    "password is needed")));
            // The users are read again below: nothing may point into them across it.
            const QString who = by->name;
            // The hash is not filled in; the password goes to WriteUser beside the user, in plain
            // form.
            const OfficeUser user{.name = body.value(QStringLiteral("name")).toString(),
                                  .role = *role,
                                  .pours = names("pours"),
                                  .sites = names("sites")};
            // The file is written first and the list in memory then read back from it, so the two
            // agree. If only the reading fails, the page gets a 500: the file has the change while
            // the old list stays in use.
            if (const auto wrong =
                    WriteUser(desk_.usersPath, user,
                              body.value(QStringLiteral("password")).toString().toUtf8()))
                return Reply(request, responder, Refused(*wrong));
            if (const auto wrong = Reload(user.name))
                return Reply(request, responder,
                             Error(*wrong, QHttpServerResponder::StatusCode::InternalServerError));
            qCInfo(lcServer).noquote()
                << who << "set user" << user.name << "as" << RoleName(user.role);
            Reply(request, responder, Json(QJsonDocument(PersonJson(user))));
        });
    server_.route(
        "/api/users/<arg>/remove", QHttpServerRequest::Method::Post,
        [this, admin, forbidden](const QString& name, const QHttpServerRequest& request,
                                 QHttpServerResponder&& responder) {
            if (!HostAllowed(request)) return Reply(request, responder, Misdirected());
            const OfficeUser* by = admin(request, true);
            if (!by) return Reply(request, responder, forbidden());
            // Whoever removes is an admin and stays, so this route cannot leave the list without
            // one.
            if (name == by->name)
                return Reply(request, responder,
                             Refused(QStringLiteral("an admin does not remove themselves")));
            // A copy, because `by` points into the list that Reload replaces, and the name is
            // still needed for the log.
            const QString who = by->name;
            if (const auto wrong = RemoveUser(desk_.usersPath, name))
                return Reply(request, responder, Refused(*wrong));
            if (const auto wrong = Reload(name))
                return Reply(request, responder,
                             Error(*wrong, QHttpServerResponder::StatusCode::InternalServerError));
            qCInfo(lcServer).noquote() << who << "removed user" << name;
            Reply(request, responder,
                  Json(QJsonDocument(QJsonObject{{QStringLiteral("removed"), name}})));
        });
}

// Accepts a request only under a name this service goes by. A page of another site whose name was
// made to lead to this address still sends that name and gets 421. Without a Host header the name
// is empty, which matches only if the list holds an empty entry.
bool OfficeServer::HostAllowed(const QHttpServerRequest& request) const {
    QString host = QString::fromLatin1(request.value("Host")).toLower();
    // Without its port, and an IPv6 address without its brackets.
    if (host.startsWith(u'[')) {
        // "[::1]:8080" has its closing bracket at 4, so three characters from 1 on are taken:
        // "::1". Brackets are handled first because the colons inside would otherwise be taken for
        // the port's.
        host = host.mid(1, host.indexOf(u']') - 1);
    } else if (const qsizetype colon = host.indexOf(u':'); colon >= 0) {
        host.truncate(colon);
    }
    return hosts_.contains(host);
}

// Sends one change to every page that follows. Compact JSON has no line breaks, as those within
// texts are escaped, so it fits the single "data:" line; the empty line after it ends the event.
void OfficeServer::Broadcast(const QJsonObject& change) {
    Send("data: " + QJsonDocument(change).toJson(QJsonDocument::Compact) + "\n\n");
}

// Writes to the streams still alive and drops the others on the way. `event` must be complete,
// with its closing empty line, or it would run into the next one.
void OfficeServer::Send(const QByteArray& event) {
    for (auto stream = streams_.begin(); stream != streams_.end();) {
        // Tested before writing, so what waits may pass 262,144 bytes by one event before the page
        // is dropped at the next Send.
        if (!stream->socket || stream->socket->state() != QAbstractSocket::ConnectedState ||
            stream->socket->bytesToWrite() > LongestBacklog) {
            if (stream->socket) stream->socket->disconnectFromHost();
            // erase gives the stream after the removed one, so the loop goes on without the ++
            // below; stepping here as well would skip a page.
            stream = streams_.erase(stream);
            continue;
        }
        stream->responder.writeBody(event);
        ++stream;
    }
}
