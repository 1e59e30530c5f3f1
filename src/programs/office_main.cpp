// SPDX-License-Identifier: GPL-3.0-or-later
// ovladani-office: every pour on one page. It keeps what the pours publish on the company's
// broker and serves the page that shows it.
#include <sys/resource.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QSysInfo>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "office/office_commands.h"
#include "office/office_controls.h"
#include "office/office_delivery.h"
#include "office/office_feed.h"
#include "office/office_notices.h"
#include "office/office_server.h"
#include "office/office_settings.h"
#include "office/office_store.h"
#include "office/pour_rate.h"
#include "programs/stop_signals.h"

namespace {

// Where Debian's libjs-chart.js puts Chart.js.
constexpr const char* ChartJs = "/usr/share/javascript/chart.js/chart.min.js";
// In milliseconds, as QTimer counts: 86,400,000.
constexpr qint64 Day = 24 * 3'600'000LL;
// How long a command from the page waits for its monitor's answer: a change takes the line a
// few seconds behind a poll.
constexpr std::chrono::seconds CommandWait{20};

void Say(const QString& line) {
    std::fprintf(stderr, "ovladani-office: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// The broker keeps the office's session under this id: the same at every start on this machine.
QString SessionId() {
    QString host = QSysInfo::machineHostName();
    // Letters and digits of any script stay, and anything else becomes a hyphen: mix_2.yard gives
    // mix-2-yard. With the 16 characters of the prefix and at most 40 of the host, the id has no
    // more than 56.
    for (QChar& c : host)
        if (!c.isLetterOrNumber() && c != u'-') c = u'-';
    return QStringLiteral("ovladani-office-") + host.left(40);
}

// Qt does not raise the soft limit of open files, and a service at it can accept no one: up to
// the hard limit, which the service's unit may set.
// --add-user: the password from standard input, never from the command line, which other users
// of the computer can read.
int AddUser(const QCommandLineParser& parser, const OfficeSettings& settings,
            const QCommandLineOption& addUser, const QCommandLineOption& role,
            const QCommandLineOption& pours, const QCommandLineOption& sites) {
    if (settings.usersPath.isEmpty()) {
        Say(QStringLiteral("--add-user: the settings give no [users] file"));
        return 2;
    }
    const std::optional<Role> given = RoleNamed(parser.value(role));
    if (!given) {
        Say(QStringLiteral("--add-user: --role viewer, operator or admin is needed"));
        return 2;
    }
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        Say(QStringLiteral("--add-user: cannot read the password from standard input"));
        return 1;
    }
    // Only the first line counts, up to 1024 bytes. Its line ends are taken off, since they are
    // not part of the password, but spaces stay: a line of "two words" and CR LF gives "two
    // words".
    QByteArray password = input.readLine(1024);
    while (password.endsWith('\n') || password.endsWith('\r')) password.chop(1);
    // Empty parts are dropped, so north,,east gives two names, and an option that was not given
    // gives an empty list.
    const auto names = [&parser](const QCommandLineOption& option) {
        return parser.value(option).split(u',', Qt::SkipEmptyParts);
    };
    const OfficeUser user{.name = parser.value(addUser),
                          .role = *given,
                          .pours = names(pours),
                          .sites = names(sites)};
    // WriteUser returns a text only when something went wrong; nothing means that the user was
    // written.
    if (const auto wrong = WriteUser(settings.usersPath, user, password)) {
        Say(QStringLiteral("--add-user: %1").arg(*wrong));
        return 1;
    }
    std::printf("%s: %s in %s\n", qUtf8Printable(user.name), qUtf8Printable(RoleName(user.role)),
                qUtf8Printable(settings.usersPath));
    return 0;
}

// The mail server's password: from [notify] smtp_password_file or OVLADANI_SMTP_PASSWORD, never
// from the settings themselves or the command line.
std::variant<QByteArray, QString> SmtpPassword(const NotifySettings& notify) {
    // A named file decides alone: if it cannot be opened, that is an error, and the environment is
    // not tried instead. Unlike the password in AddUser, this one loses the spaces at both ends
    // too.
    if (!notify.smtpPasswordFile.isEmpty()) {
        QFile file(notify.smtpPasswordFile);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("[notify] smtp_password_file: cannot read %1: %2")
                .arg(notify.smtpPasswordFile, file.errorString());
        return file.readLine(1024).trimmed();
    }
    // An unset variable gives an empty password and no error.
    return qgetenv(SmtpPasswordVariable);
}

// A process may raise its soft limit up to the hard one without privileges. A failure is only
// logged, as the office can still serve with the lower limit.
void RaiseDescriptorLimit() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &files) != 0)
        Say(QStringLiteral("cannot raise the limit of open files: %1")
                .arg(QString::fromLocal8Bit(std::strerror(errno))));
}

// The form in which a message goes to the open pages; the pour and topic keys are the same as in
// the finished notice that main broadcasts.
QJsonObject Change(const PourMessage& message) {
    return {{QStringLiteral("pour"), message.pour},
            {QStringLiteral("topic"), TopicName(message.topic)},
            {QStringLiteral("payload"), message.payload}};
}

}  // namespace

// Status 2 stands for wrong options or settings, 1 for a store, port or signal that fails. The
// order matters: store, feed and server are built first, then the signals are connected, and the
// feed starts last.
int main(int argc, char** argv) {
    StopSignals stops;

    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ovladani-office"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OVLADANI_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Keeps what every pour publishes on the broker and serves the office page "
                       "that shows them, until SIGTERM."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("The settings file (office.toml)."),
                                    QStringLiteral("FILE"));
    parser.addOption(config);
    const QCommandLineOption addUser(
        QStringLiteral("add-user"),
        QStringLiteral("Adds a person to the page's users file ([users] file), or changes their "
                       "role, pours and password; the password is read from standard input."),
        QStringLiteral("NAME"));
    const QCommandLineOption role(QStringLiteral("role"),
                                  QStringLiteral("With --add-user: viewer, operator or admin."),
                                  QStringLiteral("ROLE"));
    const QCommandLineOption pours(
        QStringLiteral("pours"),
        QStringLiteral("With --add-user: the pours they may act on, by comma, or * for all."),
        QStringLiteral("NAMES"));
    const QCommandLineOption sites(
        QStringLiteral("sites"),
        QStringLiteral("With --add-user: the sites they may act on, by comma."),
        QStringLiteral("NAMES"));
    parser.addOptions({addUser, role, pours, sites});
    // parse reports its errors here instead of ending the program, so they go out through Say with
    // status 2.
    if (!parser.parse(QCoreApplication::arguments())) {
        Say(parser.errorText());
        return 2;
    }
    // showHelp and showVersion end the process themselves, so neither needs --config.
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        Say(QStringLiteral("unknown argument %1").arg(parser.positionalArguments().front()));
        return 2;
    }
    if (!parser.isSet(config)) {
        Say(QStringLiteral("--config FILE is needed"));
        return 2;
    }
    auto read = ReadOfficeSettings(parser.value(config));
    if (const QString* wrong = std::get_if<QString>(&read)) {
        Say(*wrong);
        return 2;
    }
    // A reference into read, which therefore has to live as long as main does.
    const OfficeSettings& settings = std::get<OfficeSettings>(read);
    // Adding a user ends here, before the broker is resolved or the store opened, so it needs
    // neither.
    if (parser.isSet(addUser)) return AddUser(parser, settings, addUser, role, pours, sites);
    // Stays empty when the settings name no users file, and the page then takes no commands.
    std::vector<OfficeUser> users;
    if (!settings.usersPath.isEmpty()) {
        auto readUsers = ReadUsers(settings.usersPath);
        if (const QString* wrong = std::get_if<QString>(&readUsers)) {
            Say(*wrong);
            return 2;
        }
        users = std::get<std::vector<OfficeUser>>(readUsers);
    }
    auto broker = ResolveBroker(settings.broker, QStringLiteral("office"), Publisher::Monitor);
    if (const QString* wrong = std::get_if<QString>(&broker)) {
        Say(*wrong);
        return 2;
    }

    auto opened = OfficeStore::Open(settings.storePath, settings.keepDays);
    if (const QString* wrong = std::get_if<QString>(&opened)) {
        Say(*wrong);
        return 1;
    }
    // The store belongs to the pointer inside opened; the lambdas below hold this reference, so
    // opened must stay as it is.
    OfficeStore& store = *std::get<std::unique_ptr<OfficeStore>>(opened);
    // Pruned once now, because the timer first fires after a full day and an office restarted
    // daily would never get there.
    store.Prune(QDateTime::currentMSecsSinceEpoch());
    QTimer prune;
    QObject::connect(&prune, &QTimer::timeout,
                     [&store] { store.Prune(QDateTime::currentMSecsSinceEpoch()); });
    prune.start(Day);

    const BrokerConnection& connection = std::get<BrokerConnection>(broker);
    OfficeFeed feed(connection, SessionId());
    // Commands go out through the feed, and the answers come back by the Answered signal. The feed
    // is declared first, as the lambda refers to it.
    OfficeCommands commands(
        connection.topicPrefix, [&feed](const OutgoingMessage& message) { feed.Publish(message); },
        CommandWait);
    QObject::connect(&feed, &OfficeFeed::Answered,
                     [&commands](const BrokerMessage& message) { commands.Take(message); });

    // The people on call, and what reaches them.
    std::unique_ptr<OfficeDelivery> delivery;
    // Both pointers stay null without notify settings, so code outside the timer tests notices
    // before using it. delivery is declared first because the notices' lambda sends through it,
    // and so it is destroyed later.
    std::unique_ptr<OfficeNotices> notices;
    if (settings.notify) {
        auto password = SmtpPassword(*settings.notify);
        if (const QString* wrong = std::get_if<QString>(&password)) {
            Say(*wrong);
            return 2;
        }
        delivery = std::make_unique<OfficeDelivery>(*settings.notify,
                                                    std::get<QByteArray>(password), store);
        notices = std::make_unique<OfficeNotices>(
            *settings.notify,
            [&delivery](const OfficeNotices::Message& message) { delivery->Send(message); },
            [&store](const QString& pour) { return store.Site(pour); },
            [] { return QDateTime::currentMSecsSinceEpoch(); });
    }
    QTimer notifying;
    // Tick runs before Pump, so a message it passes to Send is there when the delivery is pumped.
    // Neither pointer is tested, since the timer starts only when both exist.
    QObject::connect(&notifying, &QTimer::timeout, [&] {
        notices->Tick();
        delivery->Pump();
    });
    if (notices) notifying.start(1000);

    RaiseDescriptorLimit();
    // Taken before the users are moved into the server's settings; asked afterwards, the vector
    // would be empty and the commands would be left out.
    const bool withUsers = !users.empty();
    OfficeServer server(
        store, QString::fromLatin1(ChartJs), settings.hosts, {.timeout = settings.clientTimeout},
        {.users = std::move(users),
         .usersPath = settings.usersPath,
         .session = settings.sessionLength,
         .commands = withUsers ? &commands : nullptr,
         .sent = [&store](const QString& pour,
                          const QJsonObject& command) { store.KeepCommand(pour, command); },
         .answered =
             [&](const QString& pour, const QJsonObject& command, const QJsonObject& answer) {
                 store.KeepAnswer(command.value(QStringLiteral("id")).toString(), answer);
                 if (notices) notices->CommandEnded(pour, command, answer);
             }});
    const quint16 port = server.Listen(settings.listenAddress, settings.listenPort);
    // Port 0 stands for failure. Otherwise the returned port is the one the start line prints.
    if (port == 0) {
        Say(QStringLiteral("cannot listen on %1 port %2")
                .arg(settings.listenAddress.toString())
                .arg(settings.listenPort));
        return 1;
    }

    if (const auto why = stops.Take([] { QCoreApplication::quit(); })) {
        Say(QStringLiteral("cannot take the stop signals: %1").arg(*why));
        return 1;
    }

    // Publishes the control messages that belong to a pour's description; the Cleared handler
    // calls it with an empty one.
    const auto announce = [&](const QString& pour, const QJsonObject& description) {
        for (const OutgoingMessage& message : ControlAnnouncements(connection, pour, description))
            feed.Publish(message);
    };
    PourRate rate;
    QElapsedTimer clock;
    // Measures the time since the start and not the time of day, so setting the computer's clock
    // does not upset the rate.
    clock.start();
    QObject::connect(&feed, &OfficeFeed::Received, [&](const PourMessage& message) {
        // A message over the rate is dropped before anything sees it: it is not stored, notified,
        // shown or announced.
        if (!rate.Admit(message, clock.elapsed())) return;
        store.Take(message, QDateTime::currentMSecsSinceEpoch());
        if (notices) notices->Take(message);
        server.Broadcast(Change(message));
        // Only this topic carries the description the controls are made from, so the frequent
        // readings announce nothing.
        if (message.topic == PourTopic::Pour) announce(message.pour, message.payload);
    });
    QObject::connect(&feed, &OfficeFeed::Cleared, [&](const ClearedTopic& cleared) {
        // The controls are announced anew whatever the store says, but the pages hear that the
        // pour is finished only when Clear returns true.
        if (cleared.topic == PourTopic::Pour) announce(cleared.pour, {});
        if (store.Clear(cleared, QDateTime::currentMSecsSinceEpoch()))
            server.Broadcast({{QStringLiteral("pour"), cleared.pour},
                              {QStringLiteral("topic"), QStringLiteral("finished")}});
    });
    // Started after every handler is connected, because a signal sent before that would be lost.
    feed.Start();
    // An IPv6 address is put in brackets, as its own colons would otherwise run into the one
    // before the port.
    Say(QStringLiteral("serving the office page on http://%1:%2/, pours from %3 under %4/")
            .arg(settings.listenAddress.protocol() == QAbstractSocket::IPv6Protocol
                     ? QStringLiteral("[%1]").arg(settings.listenAddress.toString())
                     : settings.listenAddress.toString())
            .arg(port)
            .arg(std::get<BrokerConnection>(broker).host,
                 std::get<BrokerConnection>(broker).topicPrefix));
    const int status = QCoreApplication::exec();
    // Runs once the event loop has ended and no more messages come in, so the flush covers the
    // last of them.
    store.Flush();
    return status;
}
