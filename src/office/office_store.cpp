// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_store.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <algorithm>
#include <array>
#include <limits>

#include "curing/record_columns.h"

// Keeps what the pours send, in SQLite for the long run and in pours_ for what the page asks most.
// Take puts a message in memory at once and in pending_ for the disk; Flush writes the waiting
// ones as one transaction, about a second later. Load fills pours_ again at the start, and a pour
// not in it is unknown to Record, Readings and Events, which read the tables and so do not see
// what still waits. Commands and the outbox go past the batch and are written when called. Times
// are milliseconds since 1970.
Q_LOGGING_CATEGORY(lcStore, "ovladani.store")

namespace {

// The width of one step of the spark line, the lowest and highest concrete temperature of each
// half hour.
constexpr qint64 HalfHour = 1'800'000;
// 48 × 1,800,000 = 86,400,000 ms. It is 64 bits wide, and so is what is multiplied by it.
constexpr qint64 Day = 48 * HalfHour;

QString Compact(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Text that is no JSON object gives an empty object, so a damaged row shows as empty and stops
// nothing.
QJsonObject Parsed(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The seconds east of UTC in the time as the sender wrote it: "…T10:00:00+02:00" gives 7200. It is
// kept beside the milliseconds, which have lost it; a time that cannot be read gives 0.
int OffsetOf(const QJsonValue& time) {
    const QDateTime moment = QDateTime::fromString(time.toString(), Qt::ISODateWithMs);
    return moment.isValid() ? moment.offsetFromUtc() : 0;
}

// The topics of which the last message stands as the present state. Readings and events are single
// happenings, kept as rows of their own.
bool Retained(PourTopic topic) {
    return topic != PourTopic::Reading && topic != PourTopic::Event;
}

// The readings' columns of the store, by the record's: "concrete_c, ambient_c, current_a".
QString ReadingNames() {
    // Flush and Readings both use this order: Flush binds the values in it, and Readings takes
    // them back by position.
    QStringList names;
    for (const ReadingColumn& column : ReadingColumns) names << QLatin1String(column.name);
    return names.join(QStringLiteral(", "));
}

// The columns follow ReadingColumns, and each piece ends in ", " so that "payload" can come right
// after. The key of pour, time and kind lets a reading sent twice be recognised, while a poll and
// a status of the same millisecond are both kept.
QString ReadingsTable() {
    QString columns;
    for (const ReadingColumn& column : ReadingColumns)
        columns += QLatin1String(column.name) + QStringLiteral(" REAL, ");
    return QStringLiteral(
               "CREATE TABLE IF NOT EXISTS readings (pour TEXT NOT NULL, msecs INTEGER "
               "NOT NULL, kind TEXT NOT NULL, offset_s INTEGER NOT NULL, %1payload "
               "TEXT NOT NULL, PRIMARY KEY (pour, msecs, kind)) WITHOUT ROWID")
        .arg(columns);
}

}  // namespace

OfficeStore::OfficeStore(QString connection, int keepDays, Made)
    : connection_(std::move(connection)), keepDays_(keepDays) {
    // Single-shot and started by Take: a quiet store wakes for nothing.
    flush_.setSingleShot(true);
    flush_.setInterval(1000);
    QObject::connect(&flush_, &QTimer::timeout, [this] { Flush(); });
}

OfficeStore::~OfficeStore() {
    // What came in the last second is still waiting; it is written while the connection is open.
    Flush();
    // The handle is a temporary that ends with this line, as removeDatabase needs no handle of the
    // connection left in use. `false` keeps Qt from opening a closed connection just to close it.
    QSqlDatabase::database(connection_, false).close();
    QSqlDatabase::removeDatabase(connection_);
}

// Opens or makes the store at `path`, brings its tables up to date and loads the memory from them,
// or says why not. After a failed setup the unique_ptr destroys the store, which also removes its
// connection.
std::variant<std::unique_ptr<OfficeStore>, QString> OfficeStore::Open(const QString& path,
                                                                      int keepDays) {
    // Qt knows connections by name across the program, and adding a name again replaces the first.
    // A random one lets two stores be open side by side.
    const QString connection = QUuid::createUuid().toString();
    {
        // The inner block ends this handle before the store takes over the connection by its name.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(path);
        if (!database.open()) {
            const QString why = database.lastError().text();
            // The handle must let go of the connection before it is removed; the error text was
            // copied out before that.
            database = QSqlDatabase();
            QSqlDatabase::removeDatabase(connection);
            return QStringLiteral("cannot open the store %1: %2").arg(path, why);
        }
    }
    auto store = std::make_unique<OfficeStore>(connection, keepDays, Made());
    const QStringList statements{
        // A committed batch survives a kill and a power cut: WAL, synced at each commit.
        QStringLiteral("PRAGMA journal_mode=WAL"),
        QStringLiteral("PRAGMA synchronous=FULL"),
        ReadingsTable(),
        QStringLiteral("CREATE TABLE IF NOT EXISTS events (pour TEXT NOT NULL, msecs INTEGER NOT "
                       "NULL, id TEXT NOT NULL, event TEXT NOT NULL, payload TEXT NOT NULL, "
                       "PRIMARY KEY (pour, msecs, id, event)) WITHOUT ROWID"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS history (pour TEXT NOT NULL, topic TEXT NOT "
                       "NULL, msecs INTEGER NOT NULL, payload TEXT NOT NULL, PRIMARY KEY (pour, "
                       "topic, msecs)) WITHOUT ROWID"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS latest (pour TEXT NOT NULL, topic TEXT NOT "
                       "NULL, payload TEXT NOT NULL, PRIMARY KEY (pour, topic)) WITHOUT ROWID"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS seen (pour TEXT PRIMARY KEY, msecs INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS finished (pour TEXT PRIMARY KEY, msecs INTEGER "
                       "NOT NULL, description TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS commands (id TEXT PRIMARY KEY, pour TEXT NOT "
                       "NULL, msecs INTEGER NOT NULL, by TEXT NOT NULL, command TEXT NOT NULL, "
                       "answer TEXT)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS commands_by_pour ON commands (pour, msecs)"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS outbox (id INTEGER PRIMARY KEY, channel TEXT NOT "
            "NULL, address TEXT NOT NULL, subject TEXT NOT NULL, body BLOB NOT NULL, "
            "attempts INTEGER NOT NULL, due_msecs INTEGER NOT NULL)"),
    };
    for (const QString& statement : statements)
        if (!store->Exec(statement)) return QStringLiteral("cannot set up the store %1").arg(path);
    // After the tables exist and before Load, which selects a reading's column by name.
    if (!store->AddReadingColumns())
        return QStringLiteral("cannot add the new readings to the store %1").arg(path);
    store->Load();
    return store;
}

// A store made before a reading was recorded gains its column; the rows it had keep none.
bool OfficeStore::AddReadingColumns() const {
    QSqlQuery query(QSqlDatabase::database(connection_));
    // The names are collected first, because SQLite has no IF NOT EXISTS for a column and adding
    // one twice is an error.
    QSet<QString> present;
    if (!query.exec(QStringLiteral("PRAGMA table_info(readings)"))) return false;
    while (query.next()) present.insert(query.value(1).toString());
    // A new column lands after payload, not where ReadingsTable would put it. The statements that
    // write and read the readings therefore name their columns and do not rely on the table's
    // order.
    for (const ReadingColumn& column : ReadingColumns)
        if (const QLatin1String name(column.name);
            !present.contains(name) &&
            !Exec(QStringLiteral("ALTER TABLE readings ADD COLUMN %1 REAL").arg(name)))
            return false;
    return true;
}

// For statements without values. A failure is logged with the first 60 characters of the
// statement, enough to tell which one it was.
bool OfficeStore::Exec(const QString& statement) const {
    QSqlQuery query(QSqlDatabase::database(connection_));
    if (query.exec(statement)) return true;
    qCWarning(lcStore).noquote() << statement.left(60) << "-" << query.lastError().text();
    return false;
}

// Fills pours_ from the tables, so that the page has its pours before the first message comes. A
// pour found in one of the tables gets its entry here through operator[].
void OfficeStore::Load() {
    const QSqlDatabase database = QSqlDatabase::database(connection_);
    QSqlQuery query(database);
    query.setForwardOnly(true);
    query.exec(QStringLiteral("SELECT pour, topic, payload FROM latest"));
    while (query.next()) {
        const QString topic = query.value(1).toString();
        // The stored name is matched against the topics known here; a row with another name is
        // passed over.
        for (const PourTopic known : {PourTopic::State, PourTopic::Alarm, PourTopic::Availability,
                                      PourTopic::Plan, PourTopic::Pour, PourTopic::Strength})
            if (TopicName(known) == topic)
                pours_[query.value(0).toString()].retained[known] =
                    Parsed(query.value(2).toString());
    }
    // A finished pour has no rows left in `latest`, so its description comes from its own table.
    query.exec(QStringLiteral("SELECT pour, msecs, description FROM finished"));
    while (query.next()) {
        Latest& latest = pours_[query.value(0).toString()];
        latest.finished = query.value(1).toLongLong();
        latest.description = Parsed(query.value(2).toString());
    }
    query.exec(QStringLiteral("SELECT pour, msecs FROM seen"));
    while (query.next()) pours_[query.value(0).toString()].lastSeen = query.value(1).toLongLong();
    // The spark line is not stored but built again from the last day's readings, by the same rule
    // as in Remember.
    query.prepare(QStringLiteral(
        "SELECT pour, msecs, concrete_c FROM readings WHERE msecs >= ? ORDER BY pour, msecs"));
    query.addBindValue(QDateTime::currentMSecsSinceEpoch() - Day);
    query.exec();
    while (query.next()) {
        // The division cuts to the start of the half hour: 4,000,000 / 1,800,000 = 2, so the key
        // is 3,600,000. A new entry starts at the widest limits the wrong way round, so its first
        // reading sets both. It has to be lowest(), as min() of a double is the smallest positive
        // number and would stand above temperatures below zero.
        auto& [lowest, highest] =
            pours_[query.value(0).toString()]
                .spark
                .try_emplace(query.value(1).toLongLong() / HalfHour * HalfHour,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::lowest())
                .first->second;
        lowest = std::min(lowest, query.value(2).toDouble());
        highest = std::max(highest, query.value(2).toDouble());
    }
}

// The memory's half of Take: the last message of each retained topic, the time last heard and the
// spark line.
void OfficeStore::Remember(const PourMessage& message, qint64 receivedMsecs) {
    Latest& latest = pours_[message.pour];
    // The later time wins, so a message handed in out of order does not set the clock back.
    latest.lastSeen = std::max(latest.lastSeen, receivedMsecs);
    if (Retained(message.topic)) {
        latest.retained[message.topic] = message.payload;
        // A copy apart from `retained`, so that Clear can still store the description when the
        // topic itself has ended.
        if (message.topic == PourTopic::Pour) latest.description = message.payload;
        // A retained message brings a finished pour back to the page, and its row goes too, or the
        // next start would load it as finished again. A late reading or event does not bring it
        // back.
        if (latest.finished) {
            latest.finished.reset();
            Run(QStringLiteral("DELETE FROM finished WHERE pour = ?"), {message.pour});
        }
    }
    if (message.topic != PourTopic::Reading) return;
    const double concrete = message.payload.value(QStringLiteral("concrete_c")).toDouble();
    // The bucket goes by the reading's own time, not by its arrival, so readings delivered late
    // fall where they belong.
    auto& [lowest, highest] =
        latest.spark
            .try_emplace(message.msecs / HalfHour * HalfHour, std::numeric_limits<double>::max(),
                         std::numeric_limits<double>::lowest())
            .first->second;
    lowest = std::min(lowest, concrete);
    highest = std::max(highest, concrete);
    // The map is ordered by time, so the oldest bucket is in front. A reading that arrives more
    // than a day late may make a bucket that is dropped here at once.
    while (!latest.spark.empty() && latest.spark.begin()->first < receivedMsecs - Day)
        latest.spark.erase(latest.spark.begin());
}

// True when this was the pour's last topic and it is now finished; false while others remain. An
// unknown pour, or a topic not held, changes nothing, so a repeated clearing does not move the
// time of finishing.
bool OfficeStore::Clear(const ClearedTopic& cleared, qint64 nowMsecs) {
    const auto found = pours_.find(cleared.pour);
    if (found == pours_.end() || !found->second.retained.contains(cleared.topic)) return false;
    // What waits may hold the topic's last message: written first, then ended.
    Flush();
    Latest& latest = found->second;
    latest.retained.erase(cleared.topic);
    Run(QStringLiteral("DELETE FROM latest WHERE pour = ? AND topic = ?"),
        {cleared.pour, TopicName(cleared.topic)});
    // While one topic still stands, the pour goes on and stays on the page.
    if (!latest.retained.empty()) return false;
    // The entry stays in pours_ with this mark: Pours leaves it out, Finished lists it, and its
    // record and readings can still be asked for.
    latest.finished = nowMsecs;
    Run(QStringLiteral("INSERT OR REPLACE INTO finished VALUES (?, ?, ?)"),
        {cleared.pour, nowMsecs, Compact(latest.description)});
    qCInfo(lcStore).noquote() << "pour" << cleared.pour
                              << "finished: every topic of it has ended; kept off the page";
    return true;
}

// For statements with values, bound to the question marks in their order. A failure is logged and
// returned as false.
bool OfficeStore::Run(const QString& statement, const QVariantList& values) const {
    QSqlQuery query(QSqlDatabase::database(connection_));
    query.prepare(statement);
    for (qsizetype i = 0; i < values.size(); ++i) query.bindValue(static_cast<int>(i), values[i]);
    if (query.exec()) return true;
    qCWarning(lcStore).noquote() << statement.left(60) << "-" << query.lastError().text();
    return false;
}

// Puts a message in the outbox and returns its id, or 0 when it could not be kept. It is written
// at once, not with the next batch, and starts with no attempts.
qint64 OfficeStore::KeepOutgoing(const Outgoing& message, qint64 dueMsecs) {
    QSqlQuery query(QSqlDatabase::database(connection_));
    query.prepare(
        QStringLiteral("INSERT INTO outbox (channel, address, subject, body, attempts, "
                       "due_msecs) VALUES (?, ?, ?, ?, 0, ?)"));
    for (const QVariant& value :
         QVariantList{message.channel, message.address, message.subject, message.body, dueMsecs})
        query.addBindValue(value);
    if (!query.exec()) {
        qCWarning(lcStore).noquote()
            << "cannot keep a message to" << message.address << "-" << query.lastError().text();
        return 0;
    }
    return query.lastInsertId().toLongLong();
}

// The messages due by now, the longest waiting first, at most `limit`. Reading does not take them
// out: a message is given again at the next call unless Delivered or Postpone came in between. A
// failed query gives an empty list.
std::vector<OfficeStore::Outgoing> OfficeStore::DueOutgoing(qint64 nowMsecs, int limit) const {
    QSqlQuery query(QSqlDatabase::database(connection_));
    query.setForwardOnly(true);
    query.prepare(
        QStringLiteral("SELECT id, channel, address, subject, body, attempts FROM outbox "
                       "WHERE due_msecs <= ? ORDER BY id LIMIT ?"));
    query.addBindValue(nowMsecs);
    query.addBindValue(limit);
    query.exec();
    std::vector<Outgoing> due;
    while (query.next())
        due.push_back({query.value(0).toLongLong(), query.value(1).toString(),
                       query.value(2).toString(), query.value(3).toString(),
                       query.value(4).toByteArray(), query.value(5).toInt()});
    return due;
}

void OfficeStore::Delivered(qint64 id) {
    Run(QStringLiteral("DELETE FROM outbox WHERE id = ?"), {id});
}

// `attempts` is the new total, not added to the one stored; the message keeps its id and with it
// its place in the order.
void OfficeStore::Postpone(qint64 id, int attempts, qint64 dueMsecs) {
    Run(QStringLiteral("UPDATE outbox SET attempts = ?, due_msecs = ? WHERE id = ?"),
        {attempts, dueMsecs, id});
}

// The first row of an id stays: a command with the same id again is ignored and does not wipe an
// answer already there. The time is taken out of the command into msecs, by which Commands sorts
// and Prune forgets.
void OfficeStore::KeepCommand(const QString& pour, const QJsonObject& command) {
    Run(QStringLiteral("INSERT OR IGNORE INTO commands VALUES (?, ?, ?, ?, ?, NULL)"),
        {command.value(QStringLiteral("id")).toString(), pour,
         QDateTime::fromString(command.value(QStringLiteral("time")).toString(), Qt::ISODate)
             .toMSecsSinceEpoch(),
         command.value(QStringLiteral("by")).toString(), Compact(command)});
}

// Needs the row that KeepCommand made; for an unknown id the update changes nothing. A second
// answer replaces the first.
void OfficeStore::KeepAnswer(const QString& id, const QJsonObject& answer) {
    Run(QStringLiteral("UPDATE commands SET answer = ? WHERE id = ?"), {Compact(answer), id});
}

// The newest first. The answer is null as long as none has come, which differs from an empty
// answer.
QJsonArray OfficeStore::Commands(const QString& pour, int limit) const {
    QSqlQuery query(QSqlDatabase::database(connection_));
    query.setForwardOnly(true);
    query.prepare(
        QStringLiteral("SELECT msecs, by, command, answer FROM commands WHERE pour = ? "
                       "ORDER BY msecs DESC LIMIT ?"));
    query.addBindValue(pour);
    query.addBindValue(limit);
    query.exec();
    QJsonArray commands;
    while (query.next())
        commands.append(QJsonObject{
            {QStringLiteral("time"),
             QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), Qt::UTC)
                 .toString(Qt::ISODate)},
            {QStringLiteral("by"), query.value(1).toString()},
            {QStringLiteral("command"), Parsed(query.value(2).toString())},
            {QStringLiteral("answer"), query.value(3).isNull()
                                           ? QJsonValue(QJsonValue::Null)
                                           : QJsonValue(Parsed(query.value(3).toString()))}});
    return commands;
}

// Memory first, so Pours shows the message before it is on the disk.
void OfficeStore::Take(const PourMessage& message, qint64 receivedMsecs) {
    Remember(message, receivedMsecs);
    pending_.emplace_back(message, receivedMsecs);
    // A running timer is not started again: with messages at 0 and at 900 ms the batch is written
    // at 1000 ms. Started anew each time, it would be put off by a steady stream without end.
    if (!flush_.isActive()) flush_.start();
}

// Writes the waiting messages in one transaction: either the whole batch is stored or it stays in
// pending_ and is tried again. The timer is not started again after a failure; the next Take does
// that, and Clear and the destructor flush as well.
bool OfficeStore::Flush() {
    if (pending_.empty()) return true;
    QSqlDatabase database = QSqlDatabase::database(connection_);
    if (!database.transaction()) {
        qCWarning(lcStore).noquote() << "cannot begin a batch:" << database.lastError().text();
        return false;
    }
    QSqlQuery reading(database);
    // With three reading columns, %2 becomes "?, ?, ?, " and the statement has 4 + 3 + 1 = 8
    // places. IGNORE keeps the first of two rows with the same key, so a message delivered twice
    // does no harm.
    reading.prepare(
        QStringLiteral("INSERT OR IGNORE INTO readings (pour, msecs, kind, offset_s, "
                       "%1, payload) VALUES (?, ?, ?, ?, %2?)")
            .arg(ReadingNames(), QStringLiteral("?, ").repeated(ReadingColumns.size())));
    QSqlQuery event(database);
    event.prepare(QStringLiteral("INSERT OR IGNORE INTO events VALUES (?, ?, ?, ?, ?)"));
    QSqlQuery history(database);
    history.prepare(QStringLiteral("INSERT OR IGNORE INTO history VALUES (?, ?, ?, ?)"));
    QSqlQuery latest(database);
    // REPLACE, as this table holds one row for a pour and topic, the last one written; pending_ is
    // in order of arrival, so the newest wins.
    latest.prepare(QStringLiteral("INSERT OR REPLACE INTO latest VALUES (?, ?, ?)"));
    QSqlQuery seen(database);
    // The larger time stays, the rule Remember keeps in memory.
    seen.prepare(
        QStringLiteral("INSERT INTO seen VALUES (?, ?) ON CONFLICT (pour) DO UPDATE SET msecs = "
                       "max(msecs, excluded.msecs)"));
    bool written = true;
    // A failure is noted and the loop goes on, so that the log names what else fails; `written`
    // then keeps the batch from being committed.
    const auto run = [&written](QSqlQuery& query, const QVariantList& values) {
        for (qsizetype i = 0; i < values.size(); ++i)
            query.bindValue(static_cast<int>(i), values[i]);
        if (!query.exec()) {
            qCWarning(lcStore).noquote() << "cannot store:" << query.lastError().text();
            written = false;
        }
    };
    for (const auto& [message, received] : pending_) {
        const QString payload = Compact(message.payload);
        const QJsonObject& json = message.payload;
        switch (message.topic) {
            case PourTopic::Reading: {
                // In the order of the columns named above: pour, time, kind, offset, the
                // quantities, payload. A quantity the message lacks is stored as 0, and the
                // payload beside it still shows that it was not there.
                QVariantList values{message.pour, message.msecs,
                                    json.value(QStringLiteral("kind")).toString(),
                                    OffsetOf(json.value(QStringLiteral("time")))};
                for (const ReadingColumn& column : ReadingColumns)
                    values << json.value(QLatin1String(column.name)).toDouble();
                values << payload;
                run(reading, values);
                break;
            }
            case PourTopic::Event:
                run(event,
                    {message.pour, message.msecs, json.value(QStringLiteral("id")).toString(),
                     json.value(QStringLiteral("event")).toString(), payload});
                break;
            // These two are kept as a row for each time besides the last one in `latest`, so their
            // course can be followed; of the other retained topics only the last message is
            // stored.
            case PourTopic::Strength:
            case PourTopic::Plan:
                run(history, {message.pour, TopicName(message.topic), message.msecs, payload});
                break;
            default:
                break;
        }
        if (Retained(message.topic)) run(latest, {message.pour, TopicName(message.topic), payload});
        run(seen, {message.pour, received});
    }
    // The commit is tried only when each statement succeeded; otherwise what was written of the
    // batch is undone.
    if (!written || !database.commit()) {
        qCWarning(lcStore).noquote() << "a batch of" << pending_.size()
                                     << "messages was not stored:" << database.lastError().text();
        database.rollback();
        return false;
    }
    // Only after the commit: cleared sooner, the messages would be lost when it fails.
    pending_.clear();
    return true;
}

// Forgets rows older than the days to keep. The tables of the pours' present state, of the
// finished pours and of the outbox are not touched, so a pour stays known after its readings are
// gone.
void OfficeStore::Prune(qint64 nowMsecs) {
    // Day makes this a 64-bit product: 60 days are 5,184,000,000 ms, more than an int holds.
    const qint64 before = nowMsecs - keepDays_ * Day;
    // A table's name cannot be bound as a value, so it is put into the text, from this fixed list.
    for (const char* table : {"readings", "events", "history", "commands"}) {
        QSqlQuery query(QSqlDatabase::database(connection_));
        query.prepare(QStringLiteral("DELETE FROM %1 WHERE msecs < ?").arg(QLatin1String(table)));
        query.addBindValue(before);
        if (!query.exec())
            qCWarning(lcStore).noquote()
                << "cannot forget old" << table << "-" << query.lastError().text();
    }
}

// The pours for the page, from memory alone, in the order of their names and without the finished
// ones.
QJsonArray OfficeStore::Pours(qint64 nowMsecs) const {
    QJsonArray pours;
    for (const auto& [name, latest] : pours_) {
        if (latest.finished) continue;
        QJsonObject pour{
            {QStringLiteral("name"), name},
            {QStringLiteral("last_seen"),
             latest.lastSeen ? QJsonValue(QDateTime::fromMSecsSinceEpoch(latest.lastSeen, Qt::UTC)
                                              .toString(Qt::ISODate))
                             : QJsonValue(QJsonValue::Null)}};
        // The five keys are there for each pour, with null for a topic that has no message, so the
        // page need not ask whether a key exists.
        for (const auto& [topic, key] : std::array{
                 std::pair{PourTopic::Pour, "description"}, std::pair{PourTopic::State, "state"},
                 std::pair{PourTopic::Alarm, "alarm"}, std::pair{PourTopic::Strength, "strength"},
                 std::pair{PourTopic::Plan, "plan"}}) {
            const auto found = latest.retained.find(topic);
            pour.insert(QLatin1String(key), found == latest.retained.end()
                                                ? QJsonValue(QJsonValue::Null)
                                                : QJsonValue(found->second));
        }
        // Here the value inside the message is given, not the whole message as for the topics
        // above.
        const auto availability = latest.retained.find(PourTopic::Availability);
        pour.insert(QStringLiteral("availability"),
                    availability == latest.retained.end()
                        ? QJsonValue(QJsonValue::Null)
                        : availability->second.value(QStringLiteral("availability")));
        QJsonArray spark;
        // Remember drops old buckets only when a reading comes. A pour that has fallen silent
        // still holds them, so they are left out here by the present time.
        for (const auto& [start, range] : latest.spark)
            if (start >= nowMsecs - Day) spark.append(QJsonArray{start, range.first, range.second});
        pour.insert(QStringLiteral("spark"), spark);
        pours.append(pour);
    }
    return pours;
}

// Empty for an unknown pour as well as for one whose description names no site.
QString OfficeStore::Site(const QString& pour) const {
    const auto found = pours_.find(pour);
    return found == pours_.end()
               ? QString()
               : found->second.description.value(QStringLiteral("site")).toString();
}

// The finished pours, the latest finished first, with the span and number of the readings still
// stored.
QJsonArray OfficeStore::Finished() const {
    std::vector<std::pair<qint64, QString>> finished;
    for (const auto& [name, latest] : pours_)
        if (latest.finished) finished.emplace_back(*latest.finished, name);
    // Pairs compare by time first; those finished in the same millisecond come in reverse order of
    // name.
    std::ranges::sort(finished, std::greater<>());
    const auto moment = [](const QVariant& msecs) {
        return msecs.isNull()
                   ? QJsonValue(QJsonValue::Null)
                   : QJsonValue(QDateTime::fromMSecsSinceEpoch(msecs.toLongLong(), Qt::UTC)
                                    .toString(Qt::ISODate));
    };
    QJsonArray pours;
    QSqlQuery query(QSqlDatabase::database(connection_));
    query.prepare(
        QStringLiteral("SELECT min(msecs), max(msecs), count(*) FROM readings WHERE pour = ?"));
    for (const auto& [when, name] : finished) {
        query.addBindValue(name);
        query.exec();
        // A query of min, max and count gives one row even without readings: two nulls and 0.
        // `moment` turns those nulls into JSON null, as after Prune has forgotten an old pour's
        // readings.
        query.next();
        pours.append(QJsonObject{{QStringLiteral("name"), name},
                                 {QStringLiteral("description"), pours_.at(name).description},
                                 {QStringLiteral("finished"), moment(when)},
                                 {QStringLiteral("first_reading"), moment(query.value(0))},
                                 {QStringLiteral("last_reading"), moment(query.value(1))},
                                 {QStringLiteral("readings"), query.value(2).toLongLong()}});
    }
    return pours;
}

// The pour's record as text with a comma between fields: the header, then readings and alarm
// events merged by time. Nothing for an unknown pour, and the header alone for one without rows.
std::optional<QByteArray> OfficeStore::Record(const QString& pour) const {
    if (!pours_.contains(pour)) return std::nullopt;
    const QSqlDatabase database = QSqlDatabase::database(connection_);
    QSqlQuery readings(database);
    readings.setForwardOnly(true);
    readings.prepare(QStringLiteral(
        "SELECT msecs, offset_s, payload FROM readings WHERE pour = ? ORDER BY msecs"));
    readings.addBindValue(pour);
    readings.exec();
    QSqlQuery events(database);
    events.setForwardOnly(true);
    // Only the two kinds of event that the record has a prefix for; eventLine relies on it, taking
    // what is not "raised" as cleared.
    events.prepare(
        QStringLiteral("SELECT msecs, id, event, payload FROM events WHERE pour = ? AND "
                       "(event = 'raised' OR event = 'cleared') ORDER BY msecs"));
    events.addBindValue(pour);
    events.exec();
    // Every field is made here from numbers and checked names: nothing a message held reaches
    // the file as text.
    const auto time = [](qint64 msecs, int offset) {
        // In the offset the message was sent with, so the record shows the clock of the place and
        // not that of the office.
        return RecordTime(QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC, offset));
    };
    const auto readingLine = [&] {
        const QJsonObject json = Parsed(readings.value(2).toString());
        const bool status = json.value(QStringLiteral("kind")).toString() == u"status";
        // Two fixed words: a kind other than "status" is written as "poll", whatever the message
        // said.
        QStringList fields{time(readings.value(0).toLongLong(), readings.value(1).toInt()),
                           status ? QStringLiteral("status") : QStringLiteral("poll")};
        for (const ReadingColumn& column : ReadingColumns)
            fields << QString::number(json.value(QLatin1String(column.name)).toDouble());
        // The settings are written together or not at all: with one missing or no number, the
        // fields stay empty and do not show a 0 that was not sent. A poll leaves them empty too.
        const bool settings = status && std::ranges::all_of(SettingColumns, [&](const auto& c) {
                                  return json.value(QLatin1String(c.name)).isDouble();
                              });
        for (const SettingColumn& column : SettingColumns)
            fields << (settings ? QString::number(json.value(QLatin1String(column.name)).toInt())
                                : QString());
        return fields.join(u',');
    };
    const auto eventLine = [&]() -> QString {
        const QString id = events.value(1).toString();
        // An id that is not of the expected form gives an empty line, which the loop below leaves
        // out.
        if (!IsAlarmId(id.toLatin1().toStdString())) return {};
        const QJsonObject json = Parsed(events.value(3).toString());
        // Events have no offset column, so it is read from the time in the payload; when that
        // cannot be read, the line is in UTC.
        const QDateTime at =
            QDateTime::fromString(json.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
        QStringList fields{
            time(events.value(0).toLongLong(), at.isValid() ? at.offsetFromUtc() : 0),
            QLatin1String(events.value(2).toString() == u"raised" ? AlarmRaisedPrefix
                                                                  : AlarmClearedPrefix) +
                id};
        // Empty fields up to the last column, so that an event's row is as wide as a reading's.
        for (std::size_t at = FirstReadingColumn; at < RecordColumnCount; ++at) fields << QString();
        return fields.join(u',');
    };
    QByteArray record = RecordHeader() + '\n';
    bool reading = readings.next();
    bool event = events.next();
    // Both queries are sorted by time and stand at their next row; the earlier one is written and
    // moved on, until both have ended.
    while (reading || event) {
        // At equal times the event goes first: an alarm raised at 1000 stands before the reading
        // of 1000.
        const bool takeEvent =
            event && (!reading || events.value(0).toLongLong() <= readings.value(0).toLongLong());
        const QString line = takeEvent ? eventLine() : readingLine();
        if (!line.isEmpty()) record += line.toUtf8() + '\n';
        // Moved on after the line is made, since the line is read from the query's current row.
        if (takeEvent)
            event = events.next();
        else
            reading = readings.next();
    }
    return record;
}

// The readings from `fromMsecs` to `toMsecs`, both included, as one line of [time, value] for each
// quantity, thinned to about `points`, with the newest events up to the same end. Nothing for an
// unknown pour.
std::optional<QJsonObject> OfficeStore::Readings(const QString& pour, qint64 fromMsecs,
                                                 qint64 toMsecs, int points) const {
    if (!pours_.contains(pour)) return std::nullopt;
    const QSqlDatabase database = QSqlDatabase::database(connection_);
    QSqlQuery query(database);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT msecs, offset_s, %1 FROM readings WHERE pour = ? AND "
                                 "msecs BETWEEN ? AND ? ORDER BY msecs")
                      .arg(ReadingNames()));
    query.addBindValue(pour);
    query.addBindValue(fromMsecs);
    query.addBindValue(toMsecs);
    query.exec();
    struct Row {
        qint64 msecs;
        std::array<double, ReadingColumns.size()> values;
    };
    std::vector<Row> rows;
    int offset = 0;
    while (query.next()) {
        Row row{query.value(0).toLongLong(), {}};
        // The first two columns are the time and the offset, so the quantities begin at 2, in the
        // order of ReadingNames.
        for (std::size_t at = 0; at < ReadingColumns.size(); ++at)
            row.values[at] = query.value(static_cast<int>(2 + at)).toDouble();
        rows.push_back(row);
        // The last row's offset stays, so the whole span is given in the newest one, also across a
        // change of summer time; 0 without readings.
        offset = query.value(1).toInt();
    }
    QJsonObject series;
    // Each quantity is thinned on its own, as its peaks fall at other times; the lines may thus
    // differ in length and times.
    for (std::size_t quantity = 0; quantity < ReadingColumns.size(); ++quantity) {
        QJsonArray line;
        const auto point = [&](const Row& row) {
            line.append(QJsonArray{row.msecs, row.values[quantity]});
        };
        // Few enough rows are given as they are. At least 2, since one bucket can already give two
        // points.
        if (rows.size() <= static_cast<std::size_t>(std::max(points, 2))) {
            for (const Row& row : rows) point(row);
        } else {
            // Each bucket keeps its lowest and highest, in the order they came, so that no peak
            // is lost however far the line is thinned.
            // The buckets span the readings there are, not the span asked for: a pour's month
            // asked for since 2000 is still drawn at the points asked.
            const qint64 start = rows.front().msecs;
            // Half as many buckets as points, because a bucket gives up to two; at least one, so
            // that nothing is divided by 0.
            const qint64 buckets = std::max(1, points / 2);
            // Adding `buckets` makes the width just large enough for the last reading to fall in
            // the last bucket. For times 0 to 9 and 4 points: 2 buckets, (9 + 2) / 2 = 5, and 9 /
            // 5 = 1 is the second bucket. With 9 / 2 = 4 the reading at 9 would open a third, and
            // the line could pass the points asked.
            const qint64 width =
                std::max<qint64>(1, (rows.back().msecs - start + buckets) / buckets);
            std::size_t first = 0;
            // One turn for each bucket that has readings; a gap gives no point. The row at `first`
            // lies in its own bucket, so `end` moves on by at least one and the loop ends.
            while (first < rows.size()) {
                const qint64 bucket = (rows[first].msecs - start) / width;
                std::size_t end = first;
                std::size_t lowest = first;
                std::size_t highest = first;
                while (end < rows.size() && (rows[end].msecs - start) / width == bucket) {
                    if (rows[end].values[quantity] < rows[lowest].values[quantity]) lowest = end;
                    if (rows[end].values[quantity] > rows[highest].values[quantity]) highest = end;
                    ++end;
                }
                // The rows are sorted by time, so the smaller index is the earlier point. A flat
                // bucket, with one row for both, gives a single point.
                point(rows[std::min(lowest, highest)]);
                if (lowest != highest) point(rows[std::max(lowest, highest)]);
                first = end;
            }
        }
        series.insert(QLatin1String(ReadingColumns[quantity].name), line);
    }
    // EventsBefore leaves out its limit, while the readings include toMsecs; the 1 added brings in
    // an event at that very millisecond. The start of the span does not bound the events.
    const EventPage events = EventsBefore(pour, toMsecs + 1, MostEventsWithReadings);
    return QJsonObject{{QStringLiteral("pour"), pour},
                       {QStringLiteral("from"), fromMsecs},
                       {QStringLiteral("to"), toMsecs},
                       {QStringLiteral("offset_s"), offset},
                       {QStringLiteral("count"), static_cast<qint64>(rows.size())},
                       {QStringLiteral("series"), series},
                       {QStringLiteral("events"), events.events},
                       {QStringLiteral("events_more"), events.more}};
}

// An older page of events, for a reader who goes back in time: those before `beforeMsecs`, with
// `more` telling whether to ask again.
std::optional<QJsonObject> OfficeStore::Events(const QString& pour, qint64 beforeMsecs,
                                               int limit) const {
    if (!pours_.contains(pour)) return std::nullopt;
    const EventPage page = EventsBefore(pour, beforeMsecs, limit);
    return QJsonObject{{QStringLiteral("pour"), pour},
                       {QStringLiteral("events"), page.events},
                       {QStringLiteral("more"), page.more}};
}

// Takes the newest events before the time and returns them with the oldest first. With events at
// 10, 20 and 30, a limit of 2 and a time of 31, it reads 30, 20 and 10: the page is 20, 30, and
// the third row sets `more`.
OfficeStore::EventPage OfficeStore::EventsBefore(const QString& pour, qint64 beforeMsecs,
                                                 int limit) const {
    QSqlQuery query(QSqlDatabase::database(connection_));
    query.setForwardOnly(true);
    // One more than asked: whether there are older ones is known without counting them all.
    query.prepare(
        QStringLiteral("SELECT payload FROM events WHERE pour = ? AND msecs < ? "
                       "ORDER BY msecs DESC LIMIT ?"));
    query.addBindValue(pour);
    query.addBindValue(beforeMsecs);
    query.addBindValue(limit + 1);
    query.exec();
    EventPage page;
    while (query.next()) {
        if (page.events.size() == limit) {
            page.more = true;
            break;
        }
        // The query runs from new to old, so putting each one in front turns the order round.
        page.events.prepend(Parsed(query.value(0).toString()));
    }
    return page;
}
