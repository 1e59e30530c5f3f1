// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "office/office_notices.h"
#include "office/office_settings.h"
#include "office/office_store.h"

// The messages to people on their way: each kept in the store's outbox first, then sent (a mail
// through the mail server with libcurl, STARTTLS and a login, on a thread of its own, since
// curl's transfer blocks; a webhook as an HTTP POST of its JSON through Qt), and tried again
// backing off from 10 s to 30 minutes while the server refuses or is away, across a restart of
// the service too. A channel that starts failing is said once, and once when it works again.
class OfficeDelivery final : public QObject {
    Q_OBJECT

  public:
    // `smtpPassword`: read from its file or the environment by the caller; never logged.
    OfficeDelivery(NotifySettings settings, QByteArray smtpPassword, OfficeStore& store);
    ~OfficeDelivery() override;

    void Send(const OfficeNotices::Message& message);
    // Sends what is due: the service's timer calls it each second.
    void Pump();

    // A mail's text with its headers, as the mail server receives it.
    static QByteArray MailText(const QString& from, const QString& to, const QString& subject,
                               const QString& text, const QDateTime& date);

  private:
    struct Mail {
        qint64 id;
        QString to;
        QByteArray text;
    };
    void Done(qint64 id, int attempts, const QString& channel, const std::optional<QString>& error);
    void MailLoop(std::stop_token stop);
    std::optional<QString> SendMail(const Mail& mail);

    NotifySettings settings_;
    QByteArray smtpPassword_;
    OfficeStore& store_;
    QNetworkAccessManager network_;
    std::set<qint64> underway_;
    std::set<QString> failing_;  // the channels failing now, each said once
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::pair<Mail, int>> mails_;  // with the attempts before
    std::jthread mailer_;
};
