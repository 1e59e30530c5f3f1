// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <map>
#include <optional>

// Who is logged in to the office page, by the random token of a session cookie, each session
// with its own anti-CSRF token and its end; and the failed logins, counted by the browser's
// address and by the name tried. Kept in memory: a restart of the service logs everyone out.
class OfficeSessions {
  public:
    struct Session {
        QString user;
        QByteArray csrf;  // sent back by the page in X-CSRF-Token with every change
        qint64 ends = 0;  // ms since 1970
    };

    explicit OfficeSessions(std::chrono::hours length) : length_(length) {}

    // A new session for `user`: its token, 32 bytes of the system's random source, base64url.
    QByteArray Open(const QString& user, qint64 nowMsecs);
    // The session of `token`, if it has not ended.
    const Session* Find(const QByteArray& token, qint64 nowMsecs);
    void Close(const QByteArray& token) { sessions_.erase(token); }
    // Every session of `user` ends (the user was removed, or the password changed).
    void CloseAllOf(const QString& user);

    // After this many failures in a row from one address or for one name, each further try waits
    // for a pause that doubles from 30 s to 15 minutes; a success clears the count.
    static constexpr int FreeFailures = 4;
    // How long `address` and `name` must still wait before a try is judged, or nothing.
    std::optional<std::chrono::seconds> Wait(const QString& address, const QString& name,
                                             qint64 nowMsecs) const;
    // A failure counted for both; true when it starts a pause, which is said once in the log.
    bool Failed(const QString& address, const QString& name, qint64 nowMsecs);
    void Succeeded(const QString& address, const QString& name);

  private:
    struct Failures {
        int count = 0;
        qint64 last = 0;
    };
    static std::chrono::seconds Pause(int count);
    std::optional<std::chrono::seconds> WaitFor(const std::map<QString, Failures>& failures,
                                                const QString& key, qint64 nowMsecs) const;

    std::chrono::hours length_;
    std::map<QByteArray, Session> sessions_;
    std::map<QString, Failures> byAddress_;
    std::map<QString, Failures> byName_;
};
