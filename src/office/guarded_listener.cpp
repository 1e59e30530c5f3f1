// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/guarded_listener.h"

#include <unistd.h>
#include <QLoggingCategory>
#include <algorithm>
#include <memory>

#include "link/escaped.h"

// Follows the bytes of each accepted connection ahead of the HTTP server and ends those that pass
// a limit. New sockets are entered in a map with their own record; Look peeks at what arrives and
// tracks where each request's head and body end, and Refuse answers and closes without the server.
// A repeating sweep reads the times left in the records to end stalled connections. A record goes
// when its socket is destroyed, so the handlers look it up each time.
Q_LOGGING_CATEGORY(lcListener, "ovladani.http")

namespace {

// Where the head ends (just past its empty line), or -1. Lines may end "\r\n" or, as some
// clients send, "\n" alone.
qsizetype HeadEnd(QByteArrayView head, qsizetype from) {
    // In "GET / HTTP/1.1\r\nA: b\r\n\r\n" the line end at 15 is followed by 'A', the one at 21 by
    // "\r\n", so the result is 24. A line end that is the last byte so far proves nothing yet and
    // gives -1.
    for (qsizetype at = head.indexOf('\n', from); at >= 0 && at + 1 < head.size();
         at = head.indexOf('\n', at + 1)) {
        if (head[at + 1] == '\n') return at + 2;
        if (head[at + 1] == '\r' && at + 2 < head.size() && head[at + 2] == '\n') return at + 3;
    }
    return -1;
}

struct Body {
    qint64 length = 0;
    bool chunked = false;
    bool unreadable = false;
};

Body BodyOf(QByteArrayView head) {
    Body body;
    bool lengthSeen = false;
    // Steps past the request line. Without a line end indexOf gives -1, start is 0 and no header
    // is read.
    qsizetype start = head.indexOf('\n') + 1;
    while (start > 0 && start < head.size()) {
        qsizetype end = head.indexOf('\n', start);
        if (end < 0) end = head.size();
        const QByteArrayView line = head.sliced(start, end - start);
        start = end + 1;
        const qsizetype colon = line.indexOf(':');
        if (colon < 0) continue;
        const QByteArrayView name = line.first(colon).trimmed();
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            bool number = false;
            const qint64 length = value.toLongLong(&number);
            // A second Content-Length counts as unreadable even if it repeats the first: the
            // length decides where the next request begins, so there must be just one. The mark
            // stays once set.
            body.unreadable |= !number || length < 0 || lengthSeen;
            body.length = length;
            lengthSeen = true;
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            // Whatever its value: Look can follow a body by its Content-Length and in no other
            // way.
            body.chunked = true;
        }
    }
    return body;
}

QByteArray StatusText(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        // Stands for 431, the one other status Refuse is given. A new status needs a case of its
        // own, or it goes out with this text.
        default:
            return "Request Header Fields Too Large";
    }
}

}  // namespace

GuardedListener::GuardedListener(Limits limits) : limits_(limits) {
    clock_.start();
    // A quarter of the timeout, so with 10 s the sweep runs every 2.5 s and a stalled connection
    // ends after 10 to about 12.5 s.
    sweep_.setInterval(std::max<qint64>(100, limits_.timeout.count() / 4));
    QObject::connect(&sweep_, &QTimer::timeout, [this] { Sweep(); });
    sweep_.start();
}

void GuardedListener::Streaming(QTcpSocket* socket) {
    if (const auto found = connections_.find(socket); found != connections_.end())
        found->second.streaming = true;
}

void GuardedListener::Awaiting(QTcpSocket* socket, bool awaiting) {
    if (const auto found = connections_.find(socket); found != connections_.end()) {
        found->second.awaiting = awaiting;
        // Counted from now in both directions, so once the answer is ready the peer has a whole
        // timeout to take it, however long the wait was.
        found->second.lastMove = clock_.elapsed();
    }
}

void GuardedListener::incomingConnection(qintptr descriptor) {
    if (std::ssize(connections_) >= limits_.connections) {
        // Said once for each full spell: letting a connection in clears saidFull_.
        if (!saidFull_)
            qCWarning(lcListener).noquote()
                << limits_.connections << "connections are open: new ones are closed at once";
        saidFull_ = true;
        ::close(static_cast<int>(descriptor));
        return;
    }
    saidFull_ = false;
    auto made = std::make_unique<QTcpSocket>(this);
    if (!made->setSocketDescriptor(descriptor)) return;
    // Owned by the listener from now; the HTTP server deletes it when the peer leaves.
    QTcpSocket* socket = made.release();
    const qint64 now = clock_.elapsed();
    connections_.emplace(socket, Connection{.socket = socket, .lastMove = now});
    // Connected before the HTTP server's own, so the bytes are judged before it reads them.
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        if (const auto found = connections_.find(socket); found != connections_.end())
            Look(found->second);
    });
    // Bytes going out count as movement too, so a long answer that is taken slowly does not make
    // the connection idle.
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] {
        if (const auto found = connections_.find(socket); found != connections_.end())
            found->second.lastMove = clock_.elapsed();
    });
    // Only the address is used here, as the map's key: the socket is already being destroyed.
    QObject::connect(socket, &QObject::destroyed, this,
                     [this, socket] { connections_.erase(socket); });
    addPendingConnection(socket);
}

void GuardedListener::Look(Connection& connection) {
    QTcpSocket& socket = *connection.socket;
    // Thrown away before the HTTP server's handler runs, so nothing after a refusal is read as a
    // request. lastMove stays as it is, so a peer cannot put off the sweep by sending more.
    if (connection.phase == Phase::Refused) {
        socket.readAll();
        return;
    }
    const qint64 now = clock_.elapsed();
    connection.lastMove = now;
    // The HTTP server reads all that is there after this, so what is there now is new.
    const QByteArray fresh = socket.peek(socket.bytesAvailable());
    qsizetype at = 0;
    // One read may end a request and begin the next, so each phase takes just its own bytes and
    // the loop goes on with the rest. Idle takes none: it opens a head at the same byte.
    while (at < fresh.size()) {
        switch (connection.phase) {
            case Phase::Idle:
                connection.phase = Phase::Head;
                connection.head.clear();
                // Set once for a request and kept through its body, so bytes that trickle in move
                // lastMove but win no more time.
                connection.headSince = now;
                break;
            case Phase::Head: {
                const qsizetype before = connection.head.size();
                // One byte past the limit is enough to tell a head that is too long, so no more
                // than that is ever copied.
                const qsizetype take =
                    std::min(fresh.size() - at, limits_.head + 1 - connection.head.size());
                connection.head.append(fresh.constData() + at, take);
                // The empty line may be split between reads. With 100 bytes held, ending "\n\r",
                // and "\n" arriving now, the search from 98 finds the end at 101.
                const qsizetype end = HeadEnd(connection.head, std::max<qsizetype>(0, before - 2));
                if (end < 0) {
                    if (connection.head.size() > limits_.head)
                        return Refuse(connection, 431, "the request line and headers are too long",
                                      "a head over the limit");
                    at += take;
                    break;
                }
                // Moves past the part of this read that belongs to the head: with 100 bytes held
                // before and the end at 101, one byte. What follows is the body or another
                // request.
                at += end - before;
                const Body body = BodyOf(QByteArrayView(connection.head).first(end));
                if (body.unreadable)
                    return Refuse(connection, 400, "Content-Length is not one number",
                                  "an unreadable Content-Length");
                if (body.chunked)
                    return Refuse(connection, 413, "a body in chunks is not taken",
                                  "a chunked body");
                if (body.length > limits_.body)
                    return Refuse(connection, 413, "a body over 4 KiB is not taken",
                                  "a body over the limit");
                connection.bodyLeft = body.length;
                // Without a body the request is whole. Left in Body when the read ends here, it
                // would look to Sweep like one still arriving.
                connection.phase = body.length > 0 ? Phase::Body : Phase::Idle;
                break;
            }
            case Phase::Body: {
                const qsizetype take = static_cast<qsizetype>(
                    std::min<qint64>(fresh.size() - at, connection.bodyLeft));
                at += take;
                connection.bodyLeft -= take;
                if (connection.bodyLeft == 0) connection.phase = Phase::Idle;
                break;
            }
            case Phase::Refused:
                return;
        }
    }
}

void GuardedListener::Refuse(Connection& connection, int status, QByteArrayView reason,
                             QByteArrayView why) {
    QTcpSocket& socket = *connection.socket;
    qCInfo(lcListener).noquote() << "refused a request from"
                                 << socket.peerAddress().toString() + ":" << why.toByteArray();
    const QByteArray body = "{\"error\":\"" + reason.toByteArray() + "\"}";
    // The HTTP server's handler comes next and must find nothing to read.
    socket.readAll();
    socket.write("HTTP/1.1 " + QByteArray::number(status) + ' ' + StatusText(status) +
                 "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
                 "Content-Length: " +
                 QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    connection.phase = Phase::Refused;
    connection.head.clear();
    // Closes after the answer is written out; a peer that does not take it is left to Sweep.
    socket.disconnectFromHost();
}

void GuardedListener::Sweep() {
    const qint64 now = clock_.elapsed();
    const qint64 timeout = limits_.timeout.count();
    // Held as QPointer, so a socket deleted before its turn comes is passed over.
    std::vector<QPointer<QTcpSocket>> idle;
    for (auto& [socket, connection] : connections_) {
        if (!connection.socket) continue;
        if ((connection.phase == Phase::Head || connection.phase == Phase::Body) &&
            now - connection.headSince > timeout) {
            Refuse(connection, 408, "the request did not arrive whole in time",
                   "a head that did not arrive whole in time");
            continue;
        }
        // Awaiting excuses any stillness from here on. Streaming excuses it only in Idle with
        // nothing left to write, so a reader of events that has stopped taking them is closed like
        // any other.
        if (now - connection.lastMove <= timeout || connection.awaiting) continue;
        // A reader that takes nothing of what it asked for, a connection that only waits, or one
        // that would not leave after its refusal.
        if (socket->bytesToWrite() > 0 || connection.phase != Phase::Idle || !connection.streaming)
            idle.push_back(connection.socket);
    }
    // Closing may delete a socket, and with it its entry: not while walking the map.
    for (const QPointer<QTcpSocket>& socket : idle)
        if (socket) socket->abort();
}
