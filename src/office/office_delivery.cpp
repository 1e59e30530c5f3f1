// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_delivery.h"

#include <curl/curl.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <memory>

#include "link/escaped.h"

// Sends notices by mail and webhook out of a store, trying again with growing pauses. Send keeps
// one entry for each channel and calls Pump, which hands due mails to a worker thread and posts
// webhooks through Qt's network classes. Both ways end in Done, on this object's thread, which
// tells the store that the entry is delivered or postponed. mutex_ guards the mail queue;
// underway_, failing_ and the store are used without a lock and must stay off the worker.
Q_LOGGING_CATEGORY(lcDelivery, "ovladani.notify")

namespace {

constexpr qint64 FirstRetryMsecs = 10'000;
constexpr qint64 LongestRetryMsecs = 30 * 60'000;
constexpr int MostAtOnce = 50;

// Doubles from 10 s up to 30 minutes: 0 attempts give 10 s, 3 give 80 s, and 8 would give 2560 s
// but are cut to 1800 s. The shift stops at 20 so that a high count cannot overflow before the
// cut.
qint64 RetryAfter(int attempts) {
    return std::min(FirstRetryMsecs << std::min(attempts, 20), LongestRetryMsecs);
}

// A header's text as RFC 2047 has it: UTF-8, base64, so that no line end or other byte of a
// pour's description can make a header of its own.
QByteArray EncodedWord(const QString& text) {
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

// MIME allows base64 lines of at most 76 characters: 100 bytes become 136 characters, in lines of
// 76 and 60.
QByteArray Base64Lines(const QByteArray& bytes) {
    const QByteArray encoded = bytes.toBase64();
    QByteArray lines;
    for (qsizetype at = 0; at < encoded.size(); at += 76) lines += encoded.mid(at, 76) + "\r\n";
    return lines;
}

// Keeps the place in the mail between libcurl's calls to ReadUpload.
struct Upload {
    QByteArray text;
    qsizetype sent = 0;
};

// libcurl calls this until it returns 0, which ends the mail. With room for 16384 bytes, a text of
// 20000 goes as 16384, then 3616, then 0.
std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* data) {
    auto* upload = static_cast<Upload*>(data);
    const auto room = static_cast<qsizetype>(size * count);
    const qsizetype take = std::min(room, upload->text.size() - upload->sent);
    std::copy_n(upload->text.constData() + upload->sent, take, buffer);
    upload->sent += take;
    return static_cast<std::size_t>(take);
}

// Any result but 0 makes libcurl abort, which is how a stop reaches a transfer in progress.
int Progress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

}  // namespace

OfficeDelivery::OfficeDelivery(NotifySettings settings, QByteArray smtpPassword, OfficeStore& store)
    : settings_(std::move(settings)), smtpPassword_(std::move(smtpPassword)), store_(store) {
    // Before the worker starts, since otherwise its first curl_easy_init would do this on that
    // thread.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    mailer_ = std::jthread([this](std::stop_token stop) { MailLoop(stop); });
}

// Joined here, while the members the worker uses still exist. A Done still queued for this object
// is dropped with it, so the store does not hear how that mail ended.
OfficeDelivery::~OfficeDelivery() {
    mailer_.request_stop();
    wake_.notify_all();
    mailer_.join();
}

// Pump calls this for each try, so a mail sent again has a new Date and Message-ID.
QByteArray OfficeDelivery::MailText(const QString& from, const QString& to, const QString& subject,
                                    const QString& text, const QDateTime& date) {
    return "From: " + from.toUtf8() + "\r\nTo: " + to.toUtf8() +
           "\r\nSubject: " + EncodedWord(subject) +
           "\r\nDate: " + date.toString(Qt::RFC2822Date).toLatin1() + "\r\nMessage-ID: <" +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() +
           "@ovladani-office>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           Base64Lines(text.toUtf8());
}

void OfficeDelivery::Send(const OfficeNotices::Message& message) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Each channel has an entry of its own, so a webhook that fails is tried again without
    // repeating the mail.
    if (!message.to.email.isEmpty())
        store_.KeepOutgoing({.channel = QStringLiteral("email"),
                             .address = message.to.email,
                             .subject = message.subject,
                             .body = message.text.toUtf8()},
                            now);
    if (!message.to.webhook.isEmpty())
        store_.KeepOutgoing({.channel = QStringLiteral("webhook"),
                             .address = message.to.webhook,
                             .subject = message.subject,
                             .body = QJsonDocument(message.json).toJson(QJsonDocument::Compact)},
                            now);
    Pump();
}

void OfficeDelivery::Pump() {
    for (const OfficeStore::Outgoing& message :
         store_.DueOutgoing(QDateTime::currentMSecsSinceEpoch(), MostAtOnce)) {
        // The store may still list an entry as due while it is being sent. The insert fails for an
        // id already in hand, and Done frees it.
        if (!underway_.insert(message.id).second) continue;
        if (message.channel == u"email") {
            const std::lock_guard lock(mutex_);
            mails_.push_back(
                {{message.id, message.address,
                  MailText(settings_.from, message.address, message.subject,
                           QString::fromUtf8(message.body), QDateTime::currentDateTime())},
                 message.attempts});
            wake_.notify_one();
            continue;
        }
        QNetworkRequest request{QUrl(message.address)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // A server that falls silent thus ends in finished with an error, and Done can free the
        // id.
        request.setTransferTimeout(30'000);
        QNetworkReply* reply = network_.post(request, message.body);
        // Webhooks on one host share this name, and so one episode in failing_: the first failure
        // is logged for all of them, and a success of any ends it.
        const QString channel = QStringLiteral("the webhook %1").arg(QUrl(message.address).host());
        connect(reply, &QNetworkReply::finished, this,
                [this, reply, id = message.id, attempts = message.attempts, channel] {
                    reply->deleteLater();
                    const int status =
                        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                    // An answer can come without a network error and still be no success, so the
                    // status must be in the 200s too.
                    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
                        Done(id, attempts, channel, std::nullopt);
                    else
                        Done(id, attempts, channel,
                             reply->error() != QNetworkReply::NoError
                                 ? reply->errorString()
                                 : QStringLiteral("HTTP status %1").arg(status));
                });
    }
}

void OfficeDelivery::Done(qint64 id, int attempts, const QString& channel,
                          const std::optional<QString>& error) {
    // Freed on both outcomes, or a postponed entry would be passed over by every later Pump.
    underway_.erase(id);
    if (!error) {
        store_.Delivered(id);
        if (failing_.erase(channel) > 0)
            qCInfo(lcDelivery).noquote() << channel << "takes the messages again";
        return;
    }
    const qint64 wait = RetryAfter(attempts);
    // The wait comes from the count before this failure: the first one waits 10 s and stores 1,
    // the next waits 20 s. No timer is set here; the entry goes with a Pump after that time.
    store_.Postpone(id, attempts + 1, QDateTime::currentMSecsSinceEpoch() + wait);
    if (failing_.insert(channel).second)
        qCWarning(lcDelivery).noquote()
            << "cannot send through" << channel + QStringLiteral(":") << Escaped(*error, 200)
            << "- trying again, backing off, and keeping the messages meanwhile";
}

void OfficeDelivery::MailLoop(std::stop_token stop) {
    while (true) {
        std::unique_lock lock(mutex_);
        // False when a stop is asked for and no mail is queued. With mails left it is true even
        // then, and the check at the loop's end returns after one.
        if (!wake_.wait(lock, stop, [this] { return !mails_.empty(); })) return;
        const Mail mail = std::move(mails_.front().first);
        const int attempts = mails_.front().second;
        mails_.pop_front();
        // Sending can take a minute, and Pump needs the mutex to queue more.
        lock.unlock();
        std::optional<QString> error = SendMail(mail);
        const qint64 id = mail.id;
        // Queued to the thread of this object, because Done uses the store and both sets without a
        // lock.
        QMetaObject::invokeMethod(
            this,
            [this, id, attempts, error = std::move(error)] {
                Done(id, attempts, QStringLiteral("the mail server"), error);
            },
            Qt::QueuedConnection);
        if (stop.stop_requested()) return;
    }
}

std::optional<QString> OfficeDelivery::SendMail(const Mail& mail) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                   &curl_easy_cleanup);
    if (!curl) return QStringLiteral("cannot start libcurl");
    Upload upload{mail.text};
    std::array<char, CURL_ERROR_SIZE> error{};
    const QByteArray url = settings_.smtpUrl.toUtf8();
    const QByteArray from = "<" + settings_.from.toUtf8() + ">";
    const QByteArray user = settings_.smtpUser.toUtf8();
    const QByteArray ca = settings_.smtpCaFile.toUtf8();
    // libcurl keeps a pointer to this list, not a copy, so it must outlive curl_easy_perform.
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> recipients(
        curl_slist_append(nullptr, ("<" + mail.to.toUtf8() + ">").constData()),
        &curl_slist_free_all);
    // A named copy, since Progress is given its address for as long as the transfer runs.
    std::stop_token stop = mailer_.get_stop_token();
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &ReadUpload);
    curl_easy_setopt(handle, CURLOPT_READDATA, &upload);
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    // STARTTLS is required on smtp://, unless the settings allow a server without TLS (a test's,
    // or one on this computer); smtps:// is TLS from the first byte.
    curl_easy_setopt(handle, CURLOPT_USE_SSL,
                     settings_.allowPlainSmtp ? static_cast<long>(CURLUSESSL_TRY)
                                              : static_cast<long>(CURLUSESSL_ALL));
    // Without a user name no login is set up, and the password stays unused.
    if (!user.isEmpty()) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, smtpPassword_.constData());
    }
    if (!ca.isEmpty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 15L);
    // Mails go one after another, so this bounds how long a stalled server holds up the rest.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 60L);
    // Keeps libcurl from using signals for its timeouts, which does not suit a program with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Progress reports are off by default; without this line Progress is not called and a stop has
    // to wait for the transfer.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stop);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error.data());
    const CURLcode result = curl_easy_perform(handle);
    if (result == CURLE_OK) return std::nullopt;
    // Some failures leave the buffer empty, and then the general text for the code is used.
    return QString::fromUtf8(error[0] ? error.data() : curl_easy_strerror(result));
}
