// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimeZone>
#include <csignal>
#include <functional>

#include "curing/curing_record.h"
#include "curing/readings_log.h"
#include "link/port_listing.h"
#include "run_program.h"

namespace {

// Runs the built programs as child processes and judges them from outside: by exit status, by what
// they print, by the files they leave and by the text and pixels of the PDF. A typical test writes
// a small record into a temporary folder of its own, starts a program on it through RunProgram or
// a QProcess, then compares the Outcome with numbers that can be worked out by hand from the
// record. Table-driven suites cover refused paths, arguments, inputs and outputs. PDFs are read
// back through external command-line tools, so those must be installed where the tests run.
Outcome Program(const QStringList& arguments) {
    return RunProgram(OVLADANI_EXECUTABLE, arguments);
}

// Each of these ends the program before any window opens; a window would keep it running until
// the time-out.
// A path that cannot be a record is a usage error, whichever program is given it: status 2, so
// that a service manager does not start the program again and again.
struct RecordPathCase {
    const char* what;
    // A function rather than a fixed string, because the path lies in a temporary folder that
    // exists only once the test body runs. Lambdas without captures convert to this plain function
    // pointer.
    QString (*path)(const QTemporaryDir& folder);
    // GoogleTest finds this friend by argument-dependent lookup and prints the case's words when a
    // test fails, instead of the raw bytes of the struct.
    friend void PrintTo(const RecordPathCase& c, std::ostream* out) { *out << c.what; }
};

class RecordPathTest : public testing::TestWithParam<RecordPathCase> {};

// Gives the same bad path to both programs in turn. Each must name the path in its own wording,
// "the log" for one and "the record" for the other, so the two prefixes are not interchangeable.
TEST_P(RecordPathTest, IsRefusedAtStartWithStatus2) {
    QTemporaryDir folder;
    // Created for each case, though just the one that treats a file as a folder needs it:
    // plain/curing.csv cannot be opened while plain is a regular file.
    QFile plain(folder.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString path = GetParam().path(folder);
    const Outcome window = Program({"--simulate", "--log", path});
    EXPECT_EQ(window.exitCode, 2);
    // The comparison stops at the colon, since the reason after it comes from the case and the
    // system. startsWith also demands that nothing is printed on standard error before this
    // message.
    EXPECT_TRUE(window.err.startsWith("ovladani: cannot write the log " + path + ": "))
        << window.err.toStdString();
    EXPECT_TRUE(window.out.isEmpty());
    QProcess monitor;
    // /dev/null stands in for a serial port, so the test needs no hardware. The expected message
    // is about the record, so a complaint about the port in its place would fail the test.
    monitor.start(QStringLiteral(OVLADANI_MONITOR_EXECUTABLE),
                  {"--port", "/dev/null", "--log", path});
    ASSERT_TRUE(monitor.waitForFinished(10000));
    EXPECT_EQ(monitor.exitCode(), 2);
    EXPECT_TRUE(QString::fromLocal8Bit(monitor.readAllStandardError())
                    .startsWith("ovladani-monitor: cannot write the record " + path + ": "));
}

// Three ways for a path to be no record: its folder is missing, it is itself a folder, or a
// regular file stands where a folder is needed. None of them depends on permissions, so they fail
// for root as well.
INSTANTIATE_TEST_SUITE_P(Paths, RecordPathTest,
                         testing::Values(RecordPathCase{"a folder that is not there",
                                                        [](const QTemporaryDir& f) {
                                                            return f.filePath("missing/curing.csv");
                                                        }},
                                         RecordPathCase{"a folder",
                                                        [](const QTemporaryDir& f) {
                                                            return f.path();
                                                        }},
                                         RecordPathCase{"a file as a folder",
                                                        [](const QTemporaryDir& f) {
                                                            return f.filePath("plain/curing.csv");
                                                        }}));

// A record another program writes is refused by both programs, naming the one that writes it.
TEST(ProgramTest, ARecordAnotherProgramWritesIsRefusedAtStart) {
    QTemporaryDir folder;
    const QString path = folder.filePath("curing.csv");
    QString error;
    // The test process itself is the other writer. The variable has to stay in scope until both
    // programs have run, because they are meant to meet a record that is still held.
    const std::optional<ReadingsLog> held = ReadingsLog::Open(path, &error);
    ASSERT_TRUE(held) << error.toStdString();
    // The refusal must carry the number of the process that holds the record, which here is the
    // test's own, not that of the program being refused.
    const QString holder = QStringLiteral("process %1 writes it already").arg(getpid());
    const Outcome window = Program({"--simulate", "--log", path});
    EXPECT_EQ(window.exitCode, 2);
    EXPECT_TRUE(window.err.contains(holder)) << window.err.toStdString();
    const Outcome monitor =
        RunProgram(OVLADANI_MONITOR_EXECUTABLE, {"--port", "/dev/null", "--log", path});
    EXPECT_EQ(monitor.exitCode, 2);
    EXPECT_TRUE(monitor.err.contains(holder)) << monitor.err.toStdString();
}

// A pour file with a mistake stops every mode before anything is opened or written.
TEST(ProgramTest, APourFileWithAMistakeEndsEveryModeBeforeAnythingOpens) {
    QTemporaryDir folder;
    const QString pour = folder.filePath("pour.toml");
    QFile file(pour);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The misspelt key is on the third line, after the section heading and one valid key, which is
    // why the expected message says ":3:". The valid key before it shows that the line number
    // points at the mistake and not at the section.
    file.write("[limits]\nmin_concrete_c = 5\nmax_concret_c = 60\n");
    file.close();
    const QString log = folder.filePath("curing.csv");
    const QString pdf = folder.filePath("r.pdf");
    // The report mode names a log that was never written. The expected error is still the one
    // about the pour file, so the configuration has to be read before the record is looked for.
    for (const QStringList& mode :
         {QStringList{"--simulate", "--log", log}, QStringList{"--report", log, "--output", pdf}}) {
        const Outcome run = Program(QStringList{"--config", pour} + mode);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "ovladani: " + pour + ":3: [limits] max_concret_c: unknown key\n");
        EXPECT_FALSE(QFile::exists(log));
        EXPECT_FALSE(QFile::exists(pdf));
    }
}

// The listing is this machine's ports as the listing module reads them, whatever they are.
TEST(ProgramTest, ListsPortsAndEnds) {
    const Outcome run = Program({"--list-ports"});
    EXPECT_EQ(run.exitCode, 0);
    // The ports are read twice, once by the program and again here, so the comparison holds only
    // while no device comes or goes between the two. A machine without ports passes as well, as
    // both sides go through the same listing.
    EXPECT_EQ(run.out, PortListing(WithAccess(WithStableNames(AvailablePorts()))));
}

// Run as a user who may not open a port (nobody, when the tests run as root), the program itself
// says so on that port's line, judged as that user, not as the one who listed the ports.
TEST(ProgramTest, ListsAPortThisUserMayNotOpenAsNotUsable) {
    const bool root = ::geteuid() == 0;
    // Runs a command as the unprivileged user. As root it goes through setpriv, which changes user
    // and group, drops the supplementary groups and then executes the rest of the list; otherwise
    // the command is started directly.
    const auto asUser = [root](QStringList command) {
        if (root)
            command = QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups"} + command;
        QProcess process;
        // Without root, takeFirst removes the program's name from the list. start takes the list
        // by reference, so it sees the shortened list whichever argument is evaluated first.
        process.start(root ? QStringLiteral("setpriv") : command.takeFirst(), command);
        EXPECT_TRUE(process.waitForFinished(20000));
        return Outcome{process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
                       QString::fromLocal8Bit(process.readAllStandardError())};
    };
    QStringList refused;
    // Asks the shell, as that user, whether each port can be both read and written; a failure of
    // either puts it on the list. The path is passed as $1 (the second "sh" is $0), so no
    // character in it is taken as shell syntax.
    for (const PortDescription& port : AvailablePorts())
        if (asUser({"sh", "-c", "test -r \"$1\" && test -w \"$1\"", "sh", port.systemLocation})
                .exitCode != 0)
            refused << port.systemLocation;
    // With no such port there is nothing to check, and skipping shows that in the results where a
    // pass would hide it.
    if (refused.isEmpty()) GTEST_SKIP() << "no serial port here that this user may not open";

    const Outcome run = asUser({QStringLiteral(OVLADANI_EXECUTABLE), "--list-ports"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    for (const QString& location : refused) {
        // The two blanks after the path keep one port from matching another whose name merely
        // begins the same way: "/dev/ttyS1" followed by blanks does not match the line of
        // /dev/ttyS10.
        const QStringList lines = run.out.split(u'\n').filter(location + QStringLiteral("  "));
        ASSERT_EQ(lines.size(), 1) << run.out.toStdString();
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("no permission"))) << lines[0].toStdString();
    }
    // The advice appears beside the listing as a whole, so it is looked for once and not on each
    // refused port's line.
    EXPECT_TRUE(run.out.contains(QStringLiteral("No permission: install the ovladani package")));
}

// One command line and how it must end. The two streams are compared differently: standard output
// by its beginning, because help and version texts go on after it, and standard error exactly.
struct CommandLineCase {
    QStringList arguments;
    int exitCode;
    const char* out;  // how standard output starts
    const char* err;  // all of standard error

    friend void PrintTo(const CommandLineCase& c, std::ostream* out) {
        *out << c.arguments.join(u' ').toStdString();
    }
};

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

// A usage error is one line on stderr and status 2; Qt's own options pass to Qt.
TEST_P(CommandLineTest, EndsWithItsStatusAndSaysWhy) {
    const Outcome run = Program(GetParam().arguments);
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
    // An empty prefix would match whatever was printed, since left(0) is empty too. Hence the
    // separate check below: a case with an empty out demands that nothing at all was written to
    // standard output.
    const QString out = QString::fromUtf8(GetParam().out);
    EXPECT_EQ(run.out.left(out.size()), out) << run.out.toStdString();
    if (out.isEmpty()) {
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
    EXPECT_EQ(run.err, GetParam().err);
}

// The first cases succeed, with the version compared up to "1." so that minor releases do not
// break them. The rest are usage errors. The --datum cases take values a number parser may accept
// but the range must not: nan compares false with both bounds, inf and 1e3 lie far above, 50.5 and
// -51 just outside. "-inf" and "-51" also show that a value may begin with a dash without being
// taken for an option.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    testing::Values(
        CommandLineCase{{"--version"}, 0, "ovladani 1.", ""},
        CommandLineCase{{"-platform", "offscreen", "--version"}, 0, "ovladani 1.", ""},
        CommandLineCase{{"-style=fusion", "-reverse", "--version"}, 0, "ovladani 1.", ""},
        CommandLineCase{{"--help"}, 0, "Usage: ", ""}, CommandLineCase{{"-h"}, 0, "Usage: ", ""},
        CommandLineCase{{"--bogus"}, 2, "", "ovladani: Unknown option 'bogus'.\n"},
        CommandLineCase{{"--port"}, 2, "", "ovladani: Missing value after '--port'.\n"},
        CommandLineCase{{"--log"}, 2, "", "ovladani: Missing value after '--log'.\n"},
        CommandLineCase{{"--simulate", "--port", "/dev/ttyUSB0"},
                        2,
                        "",
                        "ovladani: --port and --simulate exclude each other.\n"},
        CommandLineCase{{"curing.csv"}, 2, "", "ovladani: Unexpected argument 'curing.csv'.\n"},
        CommandLineCase{{"--config", "/nonexistent/pour.toml"},
                        2,
                        "",
                        "ovladani: /nonexistent/pour.toml: No such file or directory\n"},
        CommandLineCase{{"--play", "silence"}, 2, "", "ovladani: --play goes with --simulate.\n"},
        CommandLineCase{{"--simulate", "--language", "de"},
                        2,
                        "",
                        "ovladani: --language takes cs or en, not 'de'.\n"},
        CommandLineCase{
            {"--simulate", "--play", "fire"},
            2,
            "",
            "ovladani: --play takes one of cold-night, idle-heater, silence, winter-week, not "
            "'fire'.\n"},
        CommandLineCase{{"--name", "strop 2"},
                        2,
                        "",
                        "ovladani: --name takes 1 to 64 of the letters A to Z, a to z, the digits, "
                        "'-' and '_', not 'strop 2'.\n"},
        CommandLineCase{{"--report", "curing.csv"}, 2, "", "ovladani: --report needs --output.\n"},
        CommandLineCase{
            {"--output", "r.pdf"}, 2, "", "ovladani: --output and --datum go with --report.\n"},
        CommandLineCase{
            {"--datum", "5"}, 2, "", "ovladani: --output and --datum go with --report.\n"},
        CommandLineCase{{"--report", "c.csv", "--output", "r.pdf", "--datum", "cold"},
                        2,
                        "",
                        "ovladani: --datum takes a temperature from -50 to 50 °C, not 'cold'.\n"},
        CommandLineCase{{"--report", "c.csv", "--output", "r.pdf", "--datum", "nan"},
                        2,
                        "",
                        "ovladani: --datum takes a temperature from -50 to 50 °C, not 'nan'.\n"},
        CommandLineCase{{"--report", "c.csv", "--output", "r.pdf", "--datum", "inf"},
                        2,
                        "",
                        "ovladani: --datum takes a temperature from -50 to 50 °C, not 'inf'.\n"},
        CommandLineCase{{"--report", "c.csv", "--output", "r.pdf", "--datum", "-inf"},
                        2,
                        "",
                        "ovladani: --datum takes a temperature from -50 to 50 °C, not '-inf'.\n"},
        CommandLineCase{{"--report", "c.csv", "--output", "r.pdf", "--datum", "1e3"},
                        2,
                        "",
                        "ovladani: --datum takes a temperature from -50 to 50 °C, not '1e3'.\n"},
        CommandLineCase{{"--report", "c.csv", "--output", "r.pdf", "--datum", "50.5"},
                        2,
                        "",
                        "ovladani: --datum takes a temperature from -50 to 50 °C, not '50.5'.\n"},
        CommandLineCase{{"--report", "c.csv", "--output", "r.pdf", "--datum", "-51"},
                        2,
                        "",
                        "ovladani: --datum takes a temperature from -50 to 50 °C, not '-51'.\n"},
        CommandLineCase{{"--report", "c.csv", "--output", "r.pdf", "--simulate"},
                        2,
                        "",
                        "ovladani: --report opens no window: it takes only --output, --datum "
                        "and --config.\n"}));

// A record to report on: a status read, polls, a malformed line and a gap.
QString WriteRecord(const QTemporaryDir& folder) {
    const QString path = folder.filePath(QStringLiteral("curing.csv"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The status row fills the setting columns, which the polls leave empty. The malformed row is
    // the fourth line of the file, counting the header, and tests name it by that number. From
    // 6:20 to 7:00 is 40 minutes without a reading, which the summary counts as the one gap.
    file.write(
        "time,action,concrete_c,ambient_c,current_a,power_pct,setpoint_c,heating_allowed,"
        "no_heat_below_c,hysteresis_c,illumination\n"
        "2026-12-15T06:00:00+01:00,status,4,1.5,12,70,20,1,-5,3,2\n"
        "2026-12-15T06:10:00+01:00,poll,6,1,12,,,,,,\n"
        "torn line\n"
        "2026-12-15T06:20:00+01:00,poll,8,2,12,,,,,,\n"
        "2026-12-15T07:00:00+01:00,poll,12,3,0,,,,,,\n");
    return path;
}

// Runs an external tool and returns its standard output. The exit status is not checked: a tool
// that fails shows up as text missing from the result. A tool that cannot be started fails the
// expectation here and gives an empty string.
QString Tool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(20000)) << program.toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// What the record from WriteRecord must give. Two intervals of ten minutes make 0.33 h, printed
// 0.3. Above the datum of -10 °C they add 15/6 + 17/6 = 5.3 °C·h, and 12 A at 230 V for a third of
// an hour is 0.92 kWh. The 40 minutes of the gap add to none of these, yet the reading after it
// still sets the maximum of 12 °C and the last time. The hash line is left out, so the test that
// compares the whole output appends it.
const QString Summary = QStringLiteral(
    "records: 4\nfirst: 2026-12-15T06:00:00+01:00\nlast: 2026-12-15T07:00:00+01:00\n"
    "hours: 0.3\nconcrete_min_c: 4.0\nconcrete_max_c: 12.0\nambient_min_c: 1.0\n"
    "ambient_max_c: 3.0\nconcrete_mean_c: 6.0\nbelow_5c_hours: 0.0\n"
    "temperature_time_factor_ch: 5.3\ngaps: 1\nskipped_lines: 1\n"
    // The counted intervals are at 5 and 7 °C, a sixth of an hour each, at 12 A.
    "equivalent_age_h: 0.1\nhours_below_min: 0.0\nmax_cooling_c_per_h: 0.0\n"
    "energy_kwh: 0.9\nalarms: 0\nreadings_dropped: 0\nclock_back: 0\n");

// Hashes the file as it lies on disk, independently of the program, in the lower-case hexadecimal
// form that both the summary and the PDF use.
QString Sha256Of(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

// Without a display: the summary on stdout and a PDF that holds it, in Czech.
TEST(ReportTest, WritesTheReportAndPrintsItsSummary) {
    const QTemporaryDir folder;
    const QString pdf = folder.filePath(QStringLiteral("report.pdf"));
    QProcess process;
    // Starts from the real environment, so that PATH and library settings stay, and removes just
    // what could lead Qt to a display. QT_QPA_PLATFORM goes too: a value set for the test run
    // would otherwise choose the platform for the program.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    const QString record = WriteRecord(folder);
    process.start(QStringLiteral(OVLADANI_EXECUTABLE), {"--report", record, "--output", pdf});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QString sha256 = Sha256Of(record);
    // The whole output is compared, not parts of it, so a new, missing or reordered key in the
    // summary fails here. The hash is taken after the run, from the same bytes the program read.
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()),
              Summary + QStringLiteral("record_sha256: %1\n").arg(sha256));
    // The malformed line is reported on standard error while the status stays 0: one bad line does
    // not spoil a report. "torn line" holds no comma, hence one field.
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError())
                    .contains("curing.csv:4: skipped: 1 fields where a record has 11"));

    // The page count comes from the PDF itself and is used below to look for the footer of the
    // last page, so the test does not depend on how many pages the layout takes.
    const QRegularExpressionMatch pages =
        QRegularExpression("Pages: +(\\d+)\n").match(Tool("pdfinfo", {pdf}));
    ASSERT_TRUE(pages.hasMatch());
    const QString text = Tool("pdftotext", {"-layout", pdf, "-"});
    // The -layout option pads columns with blanks and breaks lines where the page does. Reducing
    // each run of white space to one blank lets a label and its value, or a whole table row, be
    // matched as one phrase.
    const QString simplified = text.simplified();
    // The phrases carry the same numbers as the summary in Czech form, with a decimal comma and
    // dates as day, month, year. The row that begins with the date is the day's table row: lowest,
    // highest and mean concrete temperature, lowest ambient, hours and energy.
    for (const QString& shown :
         {QStringLiteral("Protokol o ošetřování betonu"), QStringLiteral("Záznam curing.csv"),
          QStringLiteral("SHA-256 záznamu %1").arg(sha256),
          QStringLiteral("Období záznamu 15. 12. 2026 6:00 až 15. 12. 2026 7:00"),
          QStringLiteral("Počet záznamů 4"),
          QStringLiteral("Beton nejnižší / nejvyšší 4,0 / 12,0 °C"),
          QStringLiteral("Teplotně-časový faktor (nad -10,0 °C) 5,3 °C·h"),
          QStringLiteral("Energie topení (odhad, 230 V) 0,9 kWh"),
          QStringLiteral("Mezery v záznamu 1"),
          QStringLiteral("Beton nejméně 5,0 °C vyhověl 0,0 h"), QStringLiteral("Žádný poplach."),
          QStringLiteral("15. 12. 2026 4,0 12,0 6,0 1,0 0,3 0,9"), QStringLiteral("Vypracoval:"),
          QStringLiteral("Kontroloval:"),
          QStringLiteral("Strana %1 z %1").arg(pages.captured(1))}) {
        SCOPED_TRACE(shown.toStdString());
        EXPECT_TRUE(simplified.contains(shown)) << text.toStdString();
    }
}

// With a calibration the report shows the strength, its chart and its targets, and the summary
// its keys; an alarm's episode becomes a row.
TEST(ReportTest, ACalibrationAddsTheStrengthAndTheTargets) {
    const QTemporaryDir folder;
    const QString record = folder.filePath(QStringLiteral("strop.csv"));
    {
        // The inner scope closes the file, and so flushes it, before the program reads it. This
        // record has no header line, and the report must accept it all the same.
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Ten hours at 20 °C: 30 °C·h an hour, 300 in all.
        for (int k = 0; k <= 120; ++k) {
            file.write(QStringLiteral("%1,poll,20,-5,10,,,,,,\n")
                           .arg(QDateTime(QDate(2026, 12, 15), QTime(14, 0), QTimeZone(3600))
                                    .addSecs(300 * k)
                                    .toString(Qt::ISODate))
                           .toUtf8());
            // Raised at 14:30 (6 × 5 minutes) and cleared at 14:45, the episode lasts 0.25 h,
            // which the report shows as 0,3 h.
            if (k == 6)
                file.write("2026-12-15T14:30:00+01:00,alarm-raised:heater-idle,20,-5,0,,,,,,\n");
            if (k == 9)
                file.write("2026-12-15T14:45:00+01:00,alarm-cleared:heater-idle,20,-5,10,,,,,,\n");
            // Plan rows fill setting columns and leave the measured ones empty. This one sets 16
            // °C and the later one 24 °C, which are the values looked for in the report's table of
            // changes.
            if (k == 12) file.write("2026-12-15T15:00:05+01:00,plan:applied,,,,100,16,1,-15,2,3\n");
            if (k == 30) file.write("2026-12-15T16:30:05+01:00,plan:suspended,,,,,24,1,,,\n");
        }
    }
    const QString config = folder.filePath(QStringLiteral("pour.toml"));
    {
        // Scoped for the same reason as the record: the configuration must be on disk before the
        // program starts.
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // S = -20 + 5 ln M: 5 MPa at 148.4 °C·h, 10 MPa at 403.4.
        file.write(
            "[pour]\nname = \"strop\"\nsite = \"Kolín\"\n"
            "[strength]\npoints = [[150, 5.053], [300, 8.519], [600, 11.984]]\n"
            "target_mpa = 5\nstrip_mpa = 10\n");
    }
    const QString pdf = folder.filePath(QStringLiteral("report.pdf"));
    const Outcome run = Program({"--report", record, "--output", pdf, "--config", config});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The newline before each key ties it to the start of a line. At 30 °C·h an hour, 148.4 °C·h
    // are passed after 4.95 h, at about 18:57, and the first reading at or after that is the one
    // at 19:00. A target already reached has no expected time, hence the dash.
    for (const char* line : {"\nalarms: 1\n", "\nstrength_mpa: 8.5\n", "\nbeyond_calibration: no\n",
                             "\ntarget_reached: 2026-12-15T19:00:00+01:00\n",
                             "\nstrip_reached: no\n", "\ntarget_expected: -\n"})
        EXPECT_TRUE(run.out.contains(line)) << line << run.out.toStdString();
    // The record ends at midnight with 300 °C·h. The missing 103.4 take 3.45 h at the same rate,
    // which gives about 03:27 the next day. The pattern leaves the last minute digit and the
    // seconds open, because the fitted coefficients are rounded; its end also requires this to be
    // the last line of the summary.
    EXPECT_TRUE(run.out.contains(
        QRegularExpression("\nstrip_expected: 2026-12-16T03:2\\d:\\d\\d\\+01:00\n$")))
        << run.out.toStdString();

    const QString text = Tool("pdftotext", {"-layout", pdf, "-"}).simplified();
    // With 300 °C·h the fit gives -20 + 5 ln 300 = 8.5 MPa. The expected time is cut after "3:2"
    // for the same reason as in the summary, and the table of changes is matched together with its
    // headings, which pins the order of its rows and columns.
    for (const char* shown :
         {"Pevnost je odhad metodou zralosti z kalibrace směsi S = a + b ln(M), a = -20,00, b = "
          "5,00",
          "Odhad pevnosti nyní 8,5 MPa", "Cílová pevnost 5,0 MPa dosaženo 15. 12. 2026 19:00",
          "Pevnost k odbednění 10,0 MPa očekává se 16. 12. 2026 3:2",
          "Topení nehřeje 15. 12. 2026 14:30 15. 12. 2026 14:45 0,3 h",
          "Změny nastavení: plánem, z kanceláře, na stavbě Kdy Změna Požadovaná teplota Vytápění "
          "15. 12. 2026 "
          "15:00 nastaveno podle "
          "plánu 16 °C povoleno 15. 12. 2026 16:30 plán pozastaven: nastavení změněno jinak 24 °C "
          "povoleno",
          // The axis ends near 20 °C: the maximum of 65 °C is not drawn, and said so.
          "Čárkovaně mez teploty betonu nejméně 5,0 °C (nejvýše 65,0 °C, mimo osu); podbarveně "
          "doby poplachů."}) {
        SCOPED_TRACE(shown);
        EXPECT_TRUE(text.contains(QString::fromUtf8(shown))) << text.toStdString();
    }
    // The summary follows the temperature chart on the first page; the strength chart, which
    // would not fit there, comes after it.
    const QString first = Tool("pdftotext", {"-f", "1", "-l", "1", "-layout", pdf, "-"});
    EXPECT_TRUE(first.contains("Souhrn")) << first.toStdString();

    // Calibrated to 150 °C·h only, the 300 of the record are beyond it: the summary keeps the
    // fit's value and says so, the PDF shows the largest calibrated strength as a floor.
    {
        // Opening for writing truncates the file, so the name, site and both targets of the first
        // run are gone. That is why target_reached is a dash below, where a target set but not met
        // would read "no".
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[strength]\npoints = [[75, 1.589], [150, 5.053]]\n");
    }
    const Outcome beyond = Program({"--report", record, "--output", pdf, "--config", config});
    EXPECT_EQ(beyond.exitCode, 0) << beyond.err.toStdString();
    EXPECT_TRUE(beyond.out.contains("\nstrength_mpa: 8.5\nbeyond_calibration: yes\n"))
        << beyond.out.toStdString();
    EXPECT_TRUE(beyond.out.contains("\ntarget_reached: -\n")) << beyond.out.toStdString();
    // 5,1 MPa is the calibrated strength at 150 °C·h, 5.053 rounded. The PDF must not show the 8.5
    // of the summary as a plain estimate, since no calibration point supports it.
    EXPECT_TRUE(
        Tool("pdftotext", {"-layout", pdf, "-"})
            .simplified()
            .contains(QString::fromUtf8("Odhad pevnosti nyní nejméně 5,1 MPa (mimo kalibraci)")));
}

// The datum reaches the summary: of the record's counted intervals only the one at 7 °C is above
// 5 °C, for a sixth of an hour.
TEST(ReportTest, TheDatumReachesTheSummary) {
    const QTemporaryDir folder;
    // Above a datum of 5 °C the interval at 5 °C adds nothing and the one at 7 °C adds 2 °C for a
    // sixth of an hour: 0.33 °C·h, printed 0.3, against 5.3 with the default datum.
    const Outcome run = Program({"--report", WriteRecord(folder), "--output",
                                 folder.filePath(QStringLiteral("report.pdf")), "--datum", "5"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("\ntemperature_time_factor_ch: 0.3\n")) << run.out.toStdString();
}

// A report that cannot be written whole, under a file-size limit, fails and leaves nothing:
// neither the PDF nor the file it was being written to.
TEST(ReportTest, AWriteThatFailsAtTheEndIsAFailure) {
    const QTemporaryDir folder;
    const QString record = WriteRecord(folder);
    const QString pdf = folder.filePath(QStringLiteral("report.pdf"));
    QProcess process;
    // Runs in the child between fork and exec, so the test process keeps its own limit. Both the
    // limit and an ignored signal survive the exec and hold in the program.
    process.setChildProcessModifier([] {
        // By default a write past the limit kills the process with SIGXFSZ. Ignored, the signal
        // lets the write fail with an error instead, which is the case the program has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Lowers the soft limit alone, as the hard one was read first and is put back unchanged.
        // The limit applies to regular files and not to the pipes that carry the program's output,
        // so the error message still gets through.
        limit.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    process.start(QStringLiteral(OVLADANI_EXECUTABLE), {"--report", record, "--output", pdf});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(process.readAllStandardError().contains("cannot write the report"));
    // The listing names the record alone, so both a partial PDF and a leftover temporary file
    // under another visible name would fail the test.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"curing.csv"});
}

// The report takes the place of the one before it last; where that fails, the report failed: no
// summary, status 1, the report before it left as it was.
TEST(ReportTest, AReportThatCannotTakeItsNameIsAFailure) {
    const QTemporaryDir folder;
    const QString record = WriteRecord(folder);
    const QString pdf = folder.filePath(QStringLiteral("report.pdf"));
    {
        // Puts recognisable contents in place first. They are no PDF, so finding them again
        // afterwards proves that the old file was neither replaced nor written into.
        QFile before(pdf);
        ASSERT_TRUE(before.open(QIODevice::WriteOnly));
        before.write("the report before");
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Preloads a library into the program alone; the test process keeps its own environment. The
    // report is thus written in full and fails at the last step, the one that gives it its name.
    environment.insert("LD_PRELOAD", OVLADANI_FAILING_RENAME);
    // A sanitizer's runtime would insist on coming first.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") +
                                           QStringLiteral(":verify_asan_link_order=0"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(OVLADANI_EXECUTABLE), {"--report", record, "--output", pdf});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(process.readAllStandardError().contains("cannot write the report"));
    QFile before(pdf);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    // Compares the contents and not mere existence, since a file truncated or half overwritten
    // would still be there.
    EXPECT_EQ(before.readAll(), "the report before");
}

// Writes the text as record.csv and returns its path. The name is fixed, so a second call with the
// same folder replaces the first record. The file is flushed and closed when the function returns,
// before any program reads it.
QString FileWith(const QTemporaryDir& folder, const QByteArray& text) {
    const QString path = folder.filePath(QStringLiteral("record.csv"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
}

// Readings a full disk kept out of the record are counted and named as missing, not hidden.
TEST(ReportTest, SaysWhatAFullDiskKeptOutOfTheRecord) {
    const QTemporaryDir folder;
    // The gap row carries its cause and its count in the action column, with the measured columns
    // empty. The count of 3 must come out as readings_dropped. The alarm is raised and never
    // cleared, and still counts as one.
    const QString record =
        FileWith(folder,
                 "2026-12-15T06:00:00+01:00,poll,6,1,0,,,,,,\n"
                 "2026-12-15T06:00:20+01:00,alarm-raised:concrete-cold,4,1,0,,,,,,\n"
                 "2026-12-15T06:00:25+01:00,gap:disk:3,,,,,,,,,\n"
                 "2026-12-15T06:00:25+01:00,poll,4,1,0,,,,,,\n");
    const QString pdf = folder.filePath(QStringLiteral("report.pdf"));
    const Outcome report = RunProgram(OVLADANI_EXECUTABLE, {"--report", record, "--output", pdf});
    ASSERT_EQ(report.exitCode, 0) << report.err.toStdString();
    EXPECT_TRUE(report.out.contains("\nalarms: 1\nreadings_dropped: 3\n"))
        << report.out.toStdString();
    EXPECT_TRUE(Tool("pdftotext", {"-layout", pdf, "-"})
                    .simplified()
                    .contains("Chybějící část záznamu 3 odečtů nezapsáno (plný disk)"));
}

// A clock set back twice: the period from the earliest to the latest time, the hours counted,
// and the report names each moment.
TEST(ReportTest, NamesTheMomentsTheRecordsClockWentBack) {
    const QTemporaryDir folder;
    QByteArray text;
    // Appends a poll every five minutes from one minute of the day to another, both included.
    // Equal arguments give a single poll, as the last call uses.
    const auto run = [&text](int fromMinute, int toMinute) {
        for (int minute = fromMinute; minute <= toMinute; minute += 5)
            text += QStringLiteral("2026-12-15T%1:%2:00+01:00,poll,12,1,0,,,,,,\n")
                        .arg(minute / 60, 2, 10, QLatin1Char('0'))
                        .arg(minute % 60, 2, 10, QLatin1Char('0'))
                        .toUtf8();
    };
    run(10 * 60, 12 * 60);          // 10:00 to 12:00
    run(8 * 60, 8 * 60 + 30);       // set back to 8:00
    run(8 * 60 + 29, 8 * 60 + 29);  // and back a minute
    const QString record = FileWith(folder, text);
    const QString pdf = folder.filePath(QStringLiteral("report.pdf"));
    const Outcome report = RunProgram(OVLADANI_EXECUTABLE, {"--report", record, "--output", pdf});
    ASSERT_EQ(report.exitCode, 0) << report.err.toStdString();
    // First and last are the earliest and latest times, not the first and last rows: the file
    // begins at 10:00 and ends at 8:29. The hours are the stretches between the steps back, 2.0 +
    // 0.5, and not the four hours from 8:00 to 12:00.
    EXPECT_TRUE(
        report.out.contains("first: 2026-12-15T08:00:00+01:00\n"
                            "last: 2026-12-15T12:00:00+01:00\nhours: 2.5\n"))
        << report.out.toStdString();
    // The larger step goes from 12:00 to 8:00, which is 4 × 3600 = 14400 s. The smaller one, from
    // 8:30 to 8:29, adds to the count only.
    EXPECT_TRUE(report.out.contains("\nclock_back: 2, largest 14400 s\n"))
        << report.out.toStdString();
    const QString shown = Tool("pdftotext", {"-layout", pdf, "-"}).simplified();
    EXPECT_TRUE(shown.contains("Období záznamu 15. 12. 2026 8:00 až 15. 12. 2026 12:00"));
    EXPECT_TRUE(shown.contains("Doba záznamu 2,5 h"));
    EXPECT_TRUE(shown.contains("Čas záznamu šel zpět 2× (nejvíce o 4,0 h)"));
    EXPECT_TRUE(shown.contains("15. 12. 2026 12:00:00 15. 12. 2026 8:00:00 4,0 h"));
    EXPECT_TRUE(shown.contains("15. 12. 2026 8:30:00 15. 12. 2026 8:29:00 1,0 min"))
        << shown.toStdString();
}

// Each limit is judged by its own hours, and the times are the record's own, not the PC's zone's:
// a record written at +05:30 reports 6:00 where Prague's clock said 1:30.
TEST(ReportTest, JudgesEachLimitByItsOwnHoursAtTheRecordsOwnTimes) {
    const QTemporaryDir folder;
    const QString record = FileWith(folder,
                                    "2026-12-15T06:00:00+05:30,poll,70,2,0,,,,,,\n"
                                    "2026-12-15T06:10:00+05:30,poll,70,2,0,,,,,,\n"
                                    "2026-12-15T06:20:00+05:30,poll,70,2,0,,,,,,\n");
    const QString pdf = folder.filePath(QStringLiteral("report.pdf"));
    const Outcome report = RunProgram(OVLADANI_EXECUTABLE, {"--report", record, "--output", pdf});
    ASSERT_EQ(report.exitCode, 0) << report.err.toStdString();
    const QString shown = Tool("pdftotext", {"-layout", pdf, "-"}).simplified();
    // At a steady 70 °C the lower limit is met with 0,0 h outside it, while the upper one fails
    // for the full 20 minutes, shown as 0,3 h. One verdict shared by both limits could not give
    // these two lines.
    for (const char* line :
         {"Beton nejméně 5,0 °C vyhověl 0,0 h", "Beton nejvýše 65,0 °C nevyhověl 0,3 h",
          "Období záznamu 15. 12. 2026 6:00 až 15. 12. 2026 6:20"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(line))) << line << "\n" << shown.toStdString();
}

// The controller reports no air below 0 °C: an ambient minimum of exactly 0 says so.
TEST(ReportTest, AnAmbientOfZeroIsSaidToBeTheControllersFloor) {
    const QTemporaryDir folder;
    // The second reading, at 2 °C, sets the maximum apart from the minimum, so the remark is seen
    // to follow from the lowest value alone.
    const QString record = FileWith(folder,
                                    "2026-12-15T06:00:00+01:00,poll,6,0,0,,,,,,\n"
                                    "2026-12-15T06:05:00+01:00,poll,6,2,0,,,,,,\n");
    const QString pdf = folder.filePath(QStringLiteral("report.pdf"));
    const Outcome report = RunProgram(OVLADANI_EXECUTABLE, {"--report", record, "--output", pdf});
    ASSERT_EQ(report.exitCode, 0) << report.err.toStdString();
    EXPECT_TRUE(
        Tool("pdftotext", {"-layout", pdf, "-"})
            .simplified()
            .contains("Okolí nejnižší / nejvyšší 0,0 / 2,0 °C (pod 0 °C regulátor neměří)"));
}

// A record with many malformed lines names the first ten and counts the rest.
TEST(ReportTest, NamesTheFirstMalformedLinesAndCountsTheRest) {
    const QTemporaryDir folder;
    QByteArray text = "2026-12-15T06:00:00+01:00,poll,4,1,0,,,,,,\n";
    for (int i = 0; i < 3000; ++i) text += "torn\n";
    const Outcome run = Program({"--report", FileWith(folder, text), "--output",
                                 folder.filePath(QStringLiteral("report.pdf"))});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Qt may add notes of its own about the machine.
    const QStringList lines =
        run.err.split(u'\n', Qt::SkipEmptyParts).filter(QRegularExpression("^ovladani: "));
    ASSERT_EQ(lines.size(), 11) << run.err.toStdString();
    EXPECT_TRUE(lines[0].endsWith("record.csv:2: skipped: 1 fields where a record has 11"));
    EXPECT_TRUE(lines[9].contains("record.csv:11: skipped"));
    EXPECT_TRUE(lines[10].endsWith("record.csv: 2990 more malformed lines skipped"));
}

// An input or output that must make the report fail. Both paths are made by functions because they
// lie in the test's own folder, and a function may create the file it names.
struct BadReportCase {
    const char* what;
    std::function<QString(const QTemporaryDir&)> record;  // the record's path
    std::function<QString(const QTemporaryDir&)> output;
    const char* says;

    friend void PrintTo(const BadReportCase& c, std::ostream* out) { *out << c.what; }
};

class BadReportTest : public testing::TestWithParam<BadReportCase> {};

// Each ends with status 1 and one line, and leaves no PDF behind.
TEST_P(BadReportTest, EndsWithOneLineAndNoPdf) {
    const QTemporaryDir folder;
    const QString output = GetParam().output(folder);
    const Outcome run = Program({"--report", GetParam().record(folder), "--output", output});
    EXPECT_EQ(run.exitCode, 1);
    // Counting newlines checks that the failure is told once. For the record with semicolons it
    // also means that its 500 unusable lines are not reported one by one before the real reason.
    EXPECT_EQ(run.err.count(u'\n'), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(GetParam().says)) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_FALSE(QFile::exists(output));
}

QString AnOutput(const QTemporaryDir& folder) {
    return folder.filePath(QStringLiteral("report.pdf"));
}

// A header alone counts as no records, just like an empty file. The record with semicolons has
// decimal commas too, so its lines do contain the expected separator, and the program must still
// name ';' as the one in use. The last case has a valid record, so its failure can come only from
// the output's missing folder.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadReportTest,
    testing::Values(
        BadReportCase{"missing file",
                      [](const QTemporaryDir& f) { return f.filePath("missing.csv"); }, AnOutput,
                      "cannot read the record"},
        BadReportCase{"empty file", [](const QTemporaryDir& f) { return FileWith(f, ""); },
                      AnOutput, "holds no records"},
        BadReportCase{"only a header",
                      [](const QTemporaryDir& f) {
                          return FileWith(f,
                                          "time,action,concrete_c,ambient_c,current_a,"
                                          "power_pct,setpoint_c,heating_allowed,"
                                          "no_heat_below_c,hysteresis_c,illumination\n");
                      },
                      AnOutput, "holds no records"},
        BadReportCase{"a folder", [](const QTemporaryDir& f) { return f.path(); }, AnOutput,
                      "it is a folder"},
        BadReportCase{"a record separated by semicolons",
                      [](const QTemporaryDir& f) {
                          QByteArray text;
                          for (int i = 0; i < 500; ++i)
                              text += "2026-12-15T06:00:00+01:00;poll;4;1,5;0;;;;;;\n";
                          return FileWith(f, text);
                      },
                      AnOutput, "holds no records: its fields are separated by ';', not ','"},
        BadReportCase{"an output that cannot be written",
                      [](const QTemporaryDir& f) {
                          return FileWith(f, "2026-12-15T06:00:00+01:00,poll,4,1,0,,,,,,\n");
                      },
                      [](const QTemporaryDir& f) { return f.filePath("no-folder/report.pdf"); },
                      "cannot write the report"}));

// Gives an empty array both for an empty file and for one that cannot be opened. The test uses it
// on the record alone, which WriteRecord has filled, so a record that vanished would still compare
// as different.
QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The kind of file at the path with the permission bits masked off, or 0 when nothing is there.
// lstat does not follow a symbolic link, so a link replaced by a regular file shows as a change.
mode_t TypeAt(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

struct ReportOutputCase {
    const char* what;
    // Makes the output beside the record at `record` and gives its path.
    std::function<QString(const QTemporaryDir&, const QString& record)> output;
    // 2 where the output is the record, which is a mistake in the arguments, and 1 where the
    // output is something a report cannot replace.
    int exitCode;
    const char* says;

    friend void PrintTo(const ReportOutputCase& c, std::ostream* out) { *out << c.what; }
};

class ReportOutputTest : public testing::TestWithParam<ReportOutputCase> {};

// Neither the record nor anything but a regular file is ever put in the report's place.
TEST_P(ReportOutputTest, IsRefusedAndLeavesBothAsTheyWere) {
    const QTemporaryDir folder;
    const QString record = WriteRecord(folder);
    const QByteArray before = Contents(record);
    const QString output = GetParam().output(folder, record);
    // The type is compared before and after, and the contents of the output are never read:
    // opening a pipe for reading would block until someone opened it for writing.
    const mode_t type = TypeAt(output);

    const Outcome run = Program({"--report", record, "--output", output});
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
    EXPECT_EQ(run.err.count(u'\n'), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(GetParam().says)) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_EQ(Contents(record), before);
    EXPECT_EQ(TypeAt(output), type);
}

// The first four cases name one file in four ways, each defeating a simpler check. The detour
// through "/./../" defeats comparing the text of the paths, and the symbolic link defeats tidying
// the path without following links. The hard link has nothing to follow, so only the identity of
// the file itself gives it away.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ReportOutputTest,
    testing::Values(ReportOutputCase{"the record itself",
                                     [](const QTemporaryDir&, const QString& r) { return r; }, 2,
                                     "is the record itself"},
                    ReportOutputCase{"the record by another path",
                                     [](const QTemporaryDir& f, const QString&) {
                                         return f.path() + "/./../" +
                                                QFileInfo(f.path()).fileName() + "/curing.csv";
                                     },
                                     2, "is the record itself"},
                    ReportOutputCase{"a link to the record",
                                     [](const QTemporaryDir& f, const QString& r) {
                                         const QString link = f.filePath("link.pdf");
                                         EXPECT_TRUE(QFile::link(r, link));
                                         return link;
                                     },
                                     2, "is the record itself"},
                    ReportOutputCase{"a second name of the record",
                                     [](const QTemporaryDir& f, const QString& r) {
                                         const QString name = f.filePath("hard.pdf");
                                         // Makes a second directory entry for the same file. Both
                                         // names are equal in rank, and neither points to the
                                         // other.
                                         EXPECT_EQ(::link(QFile::encodeName(r).constData(),
                                                          QFile::encodeName(name).constData()),
                                                   0);
                                         return name;
                                     },
                                     2, "is the record itself"},
                    ReportOutputCase{
                        "a pipe",
                        [](const QTemporaryDir& f, const QString&) {
                            const QString fifo = f.filePath("report.pdf");
                            EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
                            return fifo;
                        },
                        1, "it is a pipe, not a regular file"},
                    ReportOutputCase{"a folder",
                                     [](const QTemporaryDir& f, const QString&) {
                                         EXPECT_TRUE(QDir(f.path()).mkdir("report.pdf"));
                                         return f.filePath("report.pdf");
                                     },
                                     1, "it is a folder, not a regular file"}));

// A user who may not write beside a device still hears what is wrong with the output, not that
// a temporary file next to it was refused.
TEST(ReportDeviceOutputTest, IsNamedAsSuchToAnyUser) {
    QTemporaryDir folder;
    // QTemporaryDir creates its folder for the owner alone. Under root the program runs as another
    // user, who needs to read and enter the folder to reach the record; without this the test
    // would meet an unreadable record in place of the refused output.
    ASSERT_TRUE(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                         QFile::ExeOwner | QFile::ReadOther |
                                                         QFile::ExeOther));
    const QString record = WriteRecord(folder);
    QStringList command{QStringLiteral(OVLADANI_EXECUTABLE), "--report", record, "--output",
                        "/dev/full"};
    if (::geteuid() == 0)
        command = QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups"} + command;
    QProcess process;
    process.start(::geteuid() == 0 ? QStringLiteral("setpriv") : command.takeFirst(), command);
    ASSERT_TRUE(process.waitForFinished(20000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 1) << err.toStdString();
    // The exact text is compared, so an added complaint about a temporary file in /dev, where this
    // user may not create one, would fail the test.
    EXPECT_EQ(err,
              "ovladani: cannot write the report /dev/full: it is a character device, not "
              "a regular file\n");
    // The path must still be the device afterwards, not a regular file that took its name.
    EXPECT_EQ(TypeAt("/dev/full"), static_cast<mode_t>(S_IFCHR));
}

}  // namespace

namespace {

// The columns of a rendered page where a translucent red fills most of a column: the report's
// shading of an alarm's episode, told from a red line by its height.
std::vector<std::pair<int, int>> ShadedRuns(const QImage& page) {
    // Counts the reddish pixels of each column. The page must have at least one column, because
    // the tallest count is read from this vector; the caller checks that the image was loaded.
    std::vector<int> pink(static_cast<std::size_t>(page.width()), 0);
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            const QColor colour = page.pixelColor(x, y);
            // A translucent red over white keeps red high and lowers green and blue alike, so even
            // a faint tint passes. Grey and black lines have nearly equal channels and fail the
            // two differences.
            if (colour.red() > 200 && colour.red() - colour.blue() > 12 &&
                colour.red() - colour.green() > 12)
                ++pink[static_cast<std::size_t>(x)];
        }
    }
    const int tallest = *std::max_element(pink.begin(), pink.end());
    std::vector<std::pair<int, int>> runs;  // first and last column of each
    for (int x = 0; x < page.width(); ++x) {
        // Columns count from half the height of the tallest one, so a thin red line, which adds
        // few pixels to a column, stays out. Under 50 pixels nothing on the page is tall enough to
        // be shading, and the result is empty.
        if (tallest < 50 || pink[static_cast<std::size_t>(x)] < tallest / 2) continue;
        // A column directly after the last one extends its run; any other starts a new one. A
        // single column below the threshold therefore splits a run in two.
        if (!runs.empty() && runs.back().second == x - 1)
            runs.back().second = x;
        else
            runs.emplace_back(x, x);
    }
    return runs;
}

// The alarm's episodes are shaded where they were on the curve: checked on the rendered page,
// against the record's own times.
TEST(ReportTest, ShadesEachAlarmsEpisodeOnTheCurve) {
    const QTemporaryDir folder;
    const QString record = folder.filePath(QStringLiteral("strop.csv"));
    QByteArray text =
        "time,action,concrete_c,ambient_c,current_a,power_pct,setpoint_c,heating_allowed,"
        "no_heat_below_c,hysteresis_c,illumination\n";
    const QDateTime start(QDate(2026, 12, 15), QTime(0, 0), QTimeZone(3600));
    // Twelve hours of polls; the concrete too cold from 2:00 to 3:00 and from 6:00 to 9:00.
    for (int minute = 0; minute <= 12 * 60; minute += 5) {
        const QByteArray time = RecordTime(start.addSecs(minute * 60)).toLatin1();
        // The ranges include their start and exclude their end, so the polls at 3:00 and 9:00
        // already read 12 °C, in step with the alarm being cleared at those moments.
        const bool cold = (minute >= 120 && minute < 180) || (minute >= 360 && minute < 540);
        text += time + ",poll," + (cold ? "4" : "12") + ",2,8,,,,,,\n";
        // The alarm row comes after the poll of the same minute and repeats its values, so the
        // temperature curve is the same with or without it.
        for (const int edge : {120, 180, 360, 540}) {
            if (minute == edge)
                text += time + (edge == 120 || edge == 360 ? ",alarm-raised" : ",alarm-cleared") +
                        ":concrete-cold," + (cold ? "4" : "12") + ",2,8,,,,,,\n";
        }
    }
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    const QString pdf = folder.filePath(QStringLiteral("report.pdf"));
    const Outcome report = RunProgram(OVLADANI_EXECUTABLE, {"--report", record, "--output", pdf});
    ASSERT_EQ(report.exitCode, 0) << report.err.toStdString();

    // Renders the first page alone, at 100 dots an inch. pdftoppm adds the page number to the
    // given name, padded to the width of the document's page count, so "page-1.png" holds for a
    // report of fewer than ten pages.
    Tool("pdftoppm",
         {"-r", "100", "-f", "1", "-l", "1", "-png", pdf, folder.filePath(QStringLiteral("page"))});
    const QImage page(folder.filePath(QStringLiteral("page-1.png")));
    ASSERT_FALSE(page.isNull());
    const std::vector<std::pair<int, int>> runs = ShadedRuns(page);
    // Exactly two runs: a missing one would mean an episode not shaded, an extra one a broken band
    // or other red taken for shading. It must be an assertion, since the lines below index both.
    ASSERT_EQ(runs.size(), 2u);
    // The first episode lasts one hour, so its width in columns serves as the scale. Measuring the
    // rest in it keeps the test free of the chart's size and position on the page.
    const double hour = (runs[0].second - runs[0].first + 1) / 1.0;
    // The second episode is three times as long and starts four hours after the first.
    EXPECT_NEAR((runs[1].second - runs[1].first + 1) / hour, 3.0, 0.3);
    // The tolerances of a tenth allow for the rounding of edges to whole pixels, which weighs most
    // on the narrow first run that everything is divided by.
    EXPECT_NEAR((runs[1].first - runs[0].first) / hour, 4.0, 0.4);
}

}  // namespace
