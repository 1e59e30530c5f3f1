// SPDX-License-Identifier: GPL-3.0-or-later
#include "broker/broker_link.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "link/escaped.h"

// Keeps an MQTT connection to the broker on a thread of its own and reports what happens on the
// thread the link lives in. Open starts Run, which connects, lets libmosquitto's loop work and
// tries again after a growing wait. The callbacks subscribe and turn what arrives into events;
// Post queues these under eventsMutex_, and Drain hands them in order to Take, which moves the
// state and emits the signals. KeepSession has to come before Open, since it replaces the client.
// Close ends the thread and drops the events still waiting.
Q_LOGGING_CATEGORY(lcBroker, "ovladani.broker", QtInfoMsg)
// A link whose program says the outcome itself logs nothing.
Q_LOGGING_CATEGORY(lcQuiet, "ovladani.broker.quiet", QtFatalMsg)

namespace {

// MQTT lets a broker give up a silent client after one and a half times this interval, here 45 s;
// only then does a vanished program's will go out.
constexpr int KeepAliveSeconds = 30;

// The pointer is the `this` that the link passed to NewClient, so the link must stay at its
// address as long as the client lives.
BrokerLink& LinkOf(void* object) {
    return *static_cast<BrokerLink*>(object);
}

// What a libmosquitto result means, in words; for MOSQ_ERR_ERRNO the system's reason, which must
// be asked for on the thread that got the result, before anything else can change errno.
QString MosquittoCause(int result) {
    return QString::fromUtf8(result == MOSQ_ERR_ERRNO ? std::strerror(errno)
                                                      : mosquitto_strerror(result));
}

// MQTT 5, the user and password, and TLS that verifies the broker (by the CA file or the
// system's authorities) and its name.
mosquitto* NewClient(const BrokerConnection& connection, const BrokerLink::Options& options,
                     void* object) {
    static const int initialised = mosquitto_lib_init();
    Q_UNUSED(initialised);
    // Clean start is the opposite of a kept session: with a sessionExpiry set, the broker may
    // resume what it holds for this client id.
    mosquitto* client = mosquitto_new(options.clientId.toUtf8().constData(),
                                      !options.sessionExpiry.has_value(), object);
    // The properties, reason codes and subscription options used below exist only in MQTT 5.
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (connection.user) {
        const QByteArray user = connection.user->toUtf8();
        mosquitto_username_pw_set(client, user.constData(),
                                  connection.password ? connection.password->constData() : nullptr);
    }
    if (connection.tls) {
        const QByteArray ca = connection.caFile.toLocal8Bit();
        const QByteArray cert = connection.certFile.toLocal8Bit();
        const QByteArray key = connection.keyFile.toLocal8Bit();
        // Without a CA file the system's authorities vouch for the broker.
        mosquitto_tls_set(client, ca.isEmpty() ? nullptr : ca.constData(),
                          ca.isEmpty() ? "/etc/ssl/certs" : nullptr,
                          cert.isEmpty() ? nullptr : cert.constData(),
                          key.isEmpty() ? nullptr : key.constData(), nullptr);
        mosquitto_tls_opts_set(client, 1, nullptr, nullptr);
        mosquitto_tls_insecure_set(client, false);
    }
    // For the reconnects libmosquitto makes itself: from 1 s, growing exponentially up to the same
    // limit that Run uses for its own waits.
    mosquitto_reconnect_delay_set(client, 1, static_cast<unsigned>(options.longestBackOff.count()),
                                  true);
    // The will travels in the connect packet, so it has to be set before the first connection;
    // setting it later would not reach the broker until the next one.
    if (options.will) {
        const QByteArray topic = options.will->topic.toUtf8();
        mosquitto_will_set_v5(client, topic.constData(),
                              static_cast<int>(options.will->payload.size()),
                              options.will->payload.constData(), 1, options.will->retain, nullptr);
    }
    return client;
}

}  // namespace

QString BrokerReason(int reason) {
    return QString::fromUtf8(mosquitto_reason_string(reason));
}

const QLoggingCategory& BrokerLink::Log() const {
    return options_.logged ? lcBroker() : lcQuiet();
}

// The client is made from the members, as the parameters have been moved from by then.
BrokerLink::BrokerLink(BrokerConnection connection, Options options)
    : connection_(std::move(connection)),
      options_(std::move(options)),
      client_(NewClient(connection_, options_, this), mosquitto_destroy) {
    SetCallbacks();
}

// The network's thread uses this object, and destroying a std::thread that is still joinable ends
// the program, so the thread has to be joined first.
BrokerLink::~BrokerLink() {
    Close();
}

// They run on the network's thread.
void BrokerLink::SetCallbacks() {
    mosquitto* client = client_.get();
    mosquitto_connect_v5_callback_set(
        client, [](mosquitto* client, void* object, int reason, int, const mosquitto_property*) {
            BrokerLink& link = LinkOf(object);
            // Subscribed before anything else can arrive: a persistent session loses nothing.
            if (reason == MQTT_RC_SUCCESS) {
                // Tells Run that this round got through, so that its next wait starts again from 1
                // s.
                link.connectedSinceWait_ = true;
                // Runs after each successful connect, reconnects included, so a clean session gets
                // its subscriptions back. The message id is remembered because the broker's answer
                // carries the id and not the filter.
                for (const Subscription& subscription : link.subscriptions_) {
                    int mid = 0;
                    if (mosquitto_subscribe_v5(
                            client, &mid, subscription.filter.toUtf8().constData(),
                            subscription.qos, subscription.options, nullptr) == MOSQ_ERR_SUCCESS)
                        link.subscribing_.insert_or_assign(mid, subscription.filter);
                }
            }
            link.Post(Answered{reason});
        });
    mosquitto_disconnect_v5_callback_set(
        client, [](mosquitto*, void* object, int reason, const mosquitto_property*) {
            LinkOf(object).Post(Lost{MosquittoCause(reason)});
        });
    mosquitto_publish_v5_callback_set(
        client, [](mosquitto*, void* object, int mid, int reason, const mosquitto_property*) {
            BrokerLink& link = LinkOf(object);
            {
                const std::lock_guard lock(link.closingMutex_);
                // The acknowledgement Close waits for is handed over directly: Close blocks its
                // caller's thread, so an event posted there might not be taken in time. It is
                // therefore not announced through Published.
                if (mid == link.closingMid_) {
                    link.closingDone_ = true;
                    link.closingAcknowledged_.notify_all();
                    return;
                }
            }
            link.Post(Acknowledged{mid, reason});
        });
    mosquitto_subscribe_v5_callback_set(client, [](mosquitto*, void* object, int mid, int count,
                                                   const int* granted, const mosquitto_property*) {
        BrokerLink& link = LinkOf(object);
        const auto filter = link.subscribing_.find(mid);
        if (filter == link.subscribing_.end()) return;
        // Each request carries a single filter, so the first granted code is the whole answer;
        // 0x80 and above means the broker refused it.
        link.Post(SubscriptionAnswered{filter->second, count > 0 ? granted[0] : 0});
        link.subscribing_.erase(filter);
    });
    mosquitto_message_v5_callback_set(
        client, [](mosquitto*, void* object, const mosquitto_message* message,
                   const mosquitto_property* properties) {
            // Copied at once, since libmosquitto frees the message when the callback returns.
            BrokerMessage received{
                QString::fromUtf8(message->topic),
                QByteArray(static_cast<const char*>(message->payload), message->payloadlen),
                message->retain};
            char* responseTopic = nullptr;
            // The library allocates a copy of the property for the caller, who has to free it; the
            // same goes for the correlation data below.
            if (mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &responseTopic,
                                               false)) {
                received.responseTopic = QString::fromUtf8(responseTopic);
                std::free(responseTopic);
            }
            void* correlation = nullptr;
            std::uint16_t length = 0;
            if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &correlation,
                                               &length, false)) {
                received.correlation = QByteArray(static_cast<const char*>(correlation), length);
                std::free(correlation);
            }
            BrokerLink& link = LinkOf(object);
            // Where only the newest value matters, the message goes in as a LatestMessage, which
            // Post may later replace; other messages all reach Received in order, unless the link
            // is closed first.
            if (link.LatestOnly(message->topic))
                link.Post(LatestMessage{std::move(received)});
            else
                link.Post(std::move(received));
        });
    // A connection that fails before the broker's answer (a certificate that cannot be
    // verified) says why only in libmosquitto's log.
    mosquitto_log_callback_set(client, [](mosquitto*, void* object, int level, const char* text) {
        if (level == MOSQ_LOG_ERR) LinkOf(object).Post(LogError{QString::fromUtf8(text)});
    });
}

void BrokerLink::KeepSession(std::chrono::seconds expiry) {
    // Once the thread runs it uses client_, which must not be replaced under it; a late call
    // changes nothing.
    if (thread_.joinable()) return;
    // Whether the session is kept is libmosquitto's to know when the client is made.
    options_.sessionExpiry = expiry;
    client_.reset(NewClient(connection_, options_, this));
    // Callbacks belong to the client handle, so the new one starts without them.
    SetCallbacks();
}

void BrokerLink::Open() {
    // A second call while the thread exists does nothing, so there is one network thread at most.
    if (thread_.joinable()) return;
    if (options_.logged)
        qCInfo(lcBroker).noquote() << "connecting to" << connection_.host << "port"
                                   << connection_.port << "as" << options_.clientId;
    // Not said: nothing has happened yet.
    state_ = State::Connecting;
    thread_ = std::thread([this] { Run(); });
}

// libmosquitto's loop reconnects a connection that was lost, but ends for good when the broker
// refuses it or its certificate cannot be verified, and a first connection that cannot be made
// is not its business: those are tried again from here, backing off.
void BrokerLink::Run() {
    const QByteArray host = connection_.host.toUtf8();
    mosquitto_property* properties = nullptr;
    if (options_.sessionExpiry)
        mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                     static_cast<std::uint32_t>(options_.sessionExpiry->count()));
    std::chrono::seconds backOff{1};
    while (!stopping_) {
        // Goes ahead of the attempt's other events, so that Take forgets an earlier refusal before
        // it judges this attempt.
        Post(Attempt{});
        int result = mosquitto_connect_bind_v5(client_.get(), host.constData(), connection_.port,
                                               KeepAliveSeconds, nullptr, properties);
        // The loop returns only when it gives up or is told to disconnect; result then holds the
        // reason. The stop is looked at again because it may have come while connecting.
        if (result == MOSQ_ERR_SUCCESS && !stopping_)
            result = mosquitto_loop_forever(client_.get(), 1000, 1);
        // A stop that was asked for is not reported as a lost connection.
        if (stopping_) break;
        Post(Lost{MosquittoCause(result)});
        // Reading and clearing in one step keeps the flag for one round. With a limit of 30 s,
        // failures in a row wait 1, 2, 4, 8, 16, 30, 30 s; a success in between starts again at 1.
        if (connectedSinceWait_.exchange(false)) backOff = std::chrono::seconds(1);
        std::unique_lock lock(waitMutex_);
        wake_.wait_for(lock, backOff, [this] { return stopping_.load(); });
        backOff = std::min(2 * backOff, options_.longestBackOff);
    }
    mosquitto_property_free_all(&properties);
    // Set last, after the final use of the client here: Close keeps disconnecting until it sees
    // this.
    ended_ = true;
}

void BrokerLink::Close(const std::optional<OutgoingMessage>& last, std::chrono::milliseconds wait) {
    // Makes Close harmless when the link was never opened or is closed already, as when the
    // destructor follows an explicit Close.
    if (!thread_.joinable()) return;
    if (last && state_ == State::Connected) {
        // Held from before the publish until the wait: the acknowledgement may arrive at once, and
        // its callback must not compare ids before closingMid_ is set.
        std::unique_lock lock(closingMutex_);
        int mid = 0;
        const QByteArray topic = last->topic.toUtf8();
        if (mosquitto_publish_v5(client_.get(), &mid, topic.constData(),
                                 static_cast<int>(last->payload.size()), last->payload.constData(),
                                 1, last->retain, nullptr) == MOSQ_ERR_SUCCESS) {
            closingMid_ = mid;
            // Gives up after `wait`, so a silent broker cannot hold up the shutdown for good; the
            // message may then be unconfirmed.
            closingAcknowledged_.wait_for(lock, wait, [this] { return closingDone_; });
        }
    }
    stopping_ = true;
    // A connection being made as the stop came would start the loop again: it is told until the
    // thread has ended.
    while (!ended_) {
        mosquitto_disconnect_v5(client_.get(), MQTT_RC_NORMAL_DISCONNECTION, nullptr);
        // Repeated for another reason as well: a notification that falls just before Run begins to
        // wait is lost, and the next one makes up for it.
        wake_.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    thread_.join();
    const std::lock_guard lock(eventsMutex_);
    // A Drain already queued then finds nothing to do. Closed is set without StateChanged, so the
    // caller has to know by its own call that the link is closed.
    events_.clear();
    state_ = State::Closed;
}

// Sends at QoS 1 and returns the message id that Published later carries, or -1 when libmosquitto
// did not take the message. Called on the link's thread, it returns before Published can come for
// that id, so the caller has time to note it.
int BrokerLink::Publish(const OutgoingMessage& message) {
    int mid = 0;
    const QByteArray topic = message.topic.toUtf8();
    mosquitto_property* properties = nullptr;
    if (!message.correlation.isEmpty())
        mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA,
                                      message.correlation.constData(),
                                      static_cast<std::uint16_t>(message.correlation.size()));
    if (message.responseTopic)
        mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC,
                                      message.responseTopic->toUtf8().constData());
    const int result = mosquitto_publish_v5(
        client_.get(), &mid, topic.constData(), static_cast<int>(message.payload.size()),
        message.payload.constData(), 1, message.retain, properties);
    // The list stays the caller's whether or not the publish succeeded, so it is freed before the
    // result is judged.
    mosquitto_property_free_all(&properties);
    // Without a connection a QoS 1 message stays queued in libmosquitto and goes out once there is
    // one, so that counts as taken.
    return result == MOSQ_ERR_SUCCESS || result == MOSQ_ERR_NO_CONN ? mid : -1;
}

// A backlog brings acknowledgements and messages by the thousand: they cross to the link's
// thread in batches, one wake-up for all that came while it was busy.
void BrokerLink::Post(Event event) {
    bool first = false;
    {
        const std::lock_guard lock(eventsMutex_);
        // Read before anything is erased: if the only waiting event is replaced below, its wake-up
        // is still on the way and a second is not needed.
        first = events_.empty();
        // The newer message goes to the back and the waiting one for the same topic vanishes:
        // three values of one topic that come while the thread is busy lead to one Received.
        if (const auto* latest = std::get_if<LatestMessage>(&event))
            std::erase_if(events_, [latest](const Event& waiting) {
                const auto* earlier = std::get_if<LatestMessage>(&waiting);
                return earlier && earlier->message.topic == latest->message.topic;
            });
        events_.push_back(std::move(event));
    }
    // Queued, so Drain runs on the link's thread and not here on the network's.
    if (first) QMetaObject::invokeMethod(this, &BrokerLink::Drain, Qt::QueuedConnection);
}

void BrokerLink::Drain() {
    std::vector<Event> taken;
    {
        const std::lock_guard lock(eventsMutex_);
        // Swapping lets the handlers run without the lock. Close takes eventsMutex_ itself, so a
        // handler that closes the link would otherwise lock up, and the network's thread could not
        // post meanwhile.
        taken.swap(events_);
    }
    for (const Event& event : taken) {
        // A handler may close the link.
        if (state_ == State::Closed) return;
        Take(event);
    }
}

// Runs on the link's thread and is where events become states. A lost connection first gives
// Reconnecting; a further failure before the next success goes through Failed and gives
// Unreachable or Untrusted.
void BrokerLink::Take(const Event& event) {
    if (std::holds_alternative<Attempt>(event)) {
        refusedThisAttempt_ = false;
    } else if (const auto* answered = std::get_if<Answered>(&event)) {
        if (answered->reason == MQTT_RC_SUCCESS) {
            // A remaining cause means that something had gone wrong before, so the recovery is
            // worth a line; the first connection has none.
            if (!cause_.isEmpty()) qCInfo(Log()) << "the broker takes the connection again";
            lastLogError_.clear();
            qCInfo(Log()).noquote() << "connected to" << connection_.host;
            Become(State::Connected, {});
        } else {
            // A refusal is followed by the end of the connection, which arrives as Lost. The flag
            // keeps that vaguer cause from replacing the broker's own reason.
            refusedThisAttempt_ = true;
            const QString cause = BrokerReason(answered->reason);
            // Retries that meet the same refusal are logged once; a different reason is logged
            // again.
            if (state_ != State::Refused || cause != cause_)
                qCWarning(Log()).noquote() << "the broker refused the connection:" << cause;
            Become(State::Refused, cause);
        }
    } else if (const auto* lost = std::get_if<Lost>(&event)) {
        if (state_ == State::Connected) {
            qCWarning(Log()).noquote() << "connection lost:" << lost->cause << "- reconnecting";
            Become(State::Reconnecting, lost->cause);
        } else if (!refusedThisAttempt_) {
            Failed(lost->cause);
        }
    } else if (const auto* error = std::get_if<LogError>(&event)) {
        // Stored first, because Untrusted reads it. The Lost that follows a certificate error then
        // finds the same state and cause in Failed and is not reported twice.
        lastLogError_ = error->line;
        if (state_ != State::Connected && !refusedThisAttempt_ && Untrusted()) Failed(error->line);
    } else if (const auto* acknowledged = std::get_if<Acknowledged>(&event)) {
        emit Published(acknowledged->mid, acknowledged->reason);
    } else if (const auto* answered = std::get_if<SubscriptionAnswered>(&event)) {
        emit Subscribed(answered->filter, answered->reason);
    } else if (const auto* message = std::get_if<BrokerMessage>(&event)) {
        emit Received(*message);
    } else if (const auto* latest = std::get_if<LatestMessage>(&event)) {
        emit Received(latest->message);
    }
}

// Called on the network's thread for each message. One matching filter with latestOnly is enough,
// even if another without it matches too; a filter libmosquitto cannot parse counts as no match.
bool BrokerLink::LatestOnly(const char* topic) const {
    return std::ranges::any_of(subscriptions_, [topic](const Subscription& subscription) {
        bool matches = false;
        return subscription.latestOnly &&
               mosquitto_topic_matches_sub(subscription.filter.toUtf8().constData(), topic,
                                           &matches) == MOSQ_ERR_SUCCESS &&
               matches;
    });
}

// The library's result does not tell a bad certificate from other TLS failures, so the text of
// OpenSSL's error decides.
bool BrokerLink::Untrusted() const {
    return lastLogError_.contains(QLatin1String("certificate verify failed"));
}

void BrokerLink::Failed(const QString& cause) {
    const State state = Untrusted() ? State::Untrusted : State::Unreachable;
    // For a certificate the log line says more than the result code, so it becomes the cause.
    const QString why = state == State::Untrusted ? lastLogError_ : cause;
    // Run tries again and again; an unchanged failure is neither logged nor announced a second
    // time.
    if (state == state_ && why == cause_) return;
    qCWarning(Log()).noquote() << "cannot connect to" << connection_.host << "port"
                               << connection_.port << "-" << Escaped(why, 200);
    Become(state, why);
}

// The one place that emits StateChanged. The same state with a new cause is announced too. Both
// members are set before the signal, so a handler that asks the link sees the new state.
void BrokerLink::Become(State state, const QString& cause) {
    if (state == state_ && cause == cause_) return;
    state_ = state;
    cause_ = cause;
    emit StateChanged(state_, cause_);
}
