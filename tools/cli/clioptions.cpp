/*
 * Declares the command line's options and help, and turns the parsed arguments into a CliPlan or
 * into one message saying what is wrong. describeOptions() must have set up the parser before
 * planOf() reads it. planOf() gathers the named presses first, then the data sheet, which supplies
 * presses only where none were named, and asks for the port, the schedule and the record files
 * once there is something to press. Each reader fills its own part of the plan, and the first
 * error ends the reading. The raw arguments go along because Qt's text of them can lose bytes.
 */
#include "clioptions.h"

#include "discovery/portnames.h"
#include "link/comsettings.h"
#include "network/netaddress.h"
#include "network/networkport.h"

#include "commandline/repeatedoptions.h"
#include "commandline/tlsoptions.h"
#include "commandline/wholenumber.h"
#include "common/buttonnames.h"
#include "common/escapes.h"
#include "common/exitstatus.h"
#include "datasheet/recordedrules.h"
#include "records/logcolumns.h"
#include "records/logpath.h"
#include "records/recording.h"

#include "cliports.h"

#include <functional>

namespace {

// The longest telegram --send takes: more than any of the device's, and what a line carries in
// a fraction of the wait.
constexpr int kMostSendBytes = 64;

// Longer than any sensible pause between two presses, and far inside what a timer takes.
constexpr int kMaxGapMs = 3600 * 1000;
// How much later than the latest recorded an answer may come, by default: about the jitter of a
// USB adapter's pieces.
constexpr int kDefaultToleranceMs = 5;
constexpr int kMaxCount = 10000000;
// A minute: past that, no answer is still on its way.
constexpr int kMaxWaitMs = 60000;

// A braced list of names would fit both of Qt's constructors, for one name and for several.
QCommandLineOption option(const QStringList &names, const QString &text, const QString &value = {})
{
    return QCommandLineOption(names, text, value);
}

// A paragraph of the help in lines of the width the rest of it keeps.
QString wrapped(const QString &paragraph)
{
    constexpr qsizetype kWidth = 86;
    // Starts with one empty line, so that last() is valid for the first word and an empty
    // paragraph gives an empty string.
    QStringList lines{QString()};
    for (const QString &word : paragraph.split(u' ', Qt::SkipEmptyParts)) {
        // The 1 is the space before the word: a line of 80 characters still takes a word of 5 (80
        // + 1 + 5 = 86), while a word of 6 starts the next line. A word longer than the width
        // stays whole on a line of its own, and the test for an empty line keeps it from leaving a
        // blank one before it.
        if (!lines.last().isEmpty() && lines.last().size() + 1 + word.size() > kWidth)
            lines.append(QString());
        lines.last() += lines.last().isEmpty() ? word : u' ' + word;
    }
    return lines.join(u'\n');
}

} // namespace

QStringList buttonTable()
{
    QStringList lines;
    for (const CommandButton &button : commandButtons())
        lines << QStringList{button.name, button.caption, QString::number(button.column),
                             QString::fromLatin1(telegramOf(button))}
                     .join(u'\t');
    return lines;
}

void describeOptions(QCommandLineParser &parser)
{
    QString table;
    for (const CommandButton &button : commandButtons()) {
        // A negative width pads on the right, which lines the columns up. A name longer than 9
        // characters is not cut; it only shifts the rest of its row.
        table += QStringLiteral("  %1 %2 column %3  %4\n")
                     .arg(button.name, -9)
                     .arg(button.caption, -12)
                     .arg(button.column)
                     .arg(QString::fromLatin1(telegramOf(button)));
    }
    // The bit rate fills %1 first; the table and the exit status text then fill %2 and %3 in a
    // single call, so that a percent sign followed by a digit inside the table could not be taken
    // for the place of the other text.
    parser.setApplicationDescription(
        QStringLiteral(
            "Runs the exchanges of the Protokoll-Test window from the command line: for each\n"
            "press it opens the port, sends the button's telegram at %1 bit/s 8N1, waits\n"
            "100 ms, reads what arrived, closes the port, and prints the result line as the\n"
            "window shows it: the answer with its count, ??? for silence, or Problem. A press\n"
            "whose port cannot be opened prints an empty line, as the window's result line\n"
            "stays empty behind its error box, so that every press has its line; why goes to\n"
            "standard error.\n"
            "\n"
            "A button is named by its name, its telegram, its caption where only one button\n"
            "bears it, or caption and column (Temperatur/2), in any letter case:\n%2"
            "\n"
            "%3\n"
            "SIGINT, SIGTERM and SIGHUP end the run after the exchange in progress, with 128\n"
            "plus the signal's number.")
            .arg(TComSettings().bitsPerSecond())
            .arg(table, wrapped(cliExitStatusText())));
    parser.addHelpOption();
    parser.addVersionOption();
    // The readers below look options up by these names as string literals, so a name changed here
    // must be changed there too. Where an option has a short and a long name, isSet() and value()
    // accept either, but optionNames() gives the one that was typed.
    parser.addOptions({
        option({"p", "port"},
               "The port: a COM name as --list-ports shows it, a device such as /dev/ttyUSB0, "
               "or a line another machine serves through ser2net: rfc2217://HOST:PORT (which "
               "sets the line) or socket://HOST:PORT (data only), an IPv6 address in brackets; "
               "rfc2217+tls:// and socket+tls:// reach them through TLS. "
               "Required for presses: nothing is pressed on a port by default.",
               "COMn|DEVICE|URL"),
        option({"connect-timeout"},
               QStringLiteral("For a line another machine serves: how long the connection and "
                              "the line's set-up may take, in milliseconds. Default: %1.")
                   .arg(NetworkPort::kDefaultConnectTimeoutMs),
               "ms"),
        option({"b", "press"},
               "Press a button, named as above. Repeatable; the presses run in order and make "
               "one round.",
               "button"),
        option({"send"},
               "Send <text> as one exchange of the same cycle, byte for byte: 1 to 64 bytes, "
               "with the escapes \\r \\n \\t \\0 \\\\ \\xHH. Repeatable, and in order with "
               "--press. It runs as the quantity buttons do, keeping what waits to be read.",
               "text"),
        option({"discard-input"}, "Run each --send as the command buttons do: discard what "
                                  "waits to be read before writing."),
        option({"n", "count"}, "Run the round of presses <n> times.", "n"),
        option({"every"},
               "Start round k at k times <ms> after the first, so the period does not drift; a "
               "round that takes longer starts the next at once, and the run counts those late "
               "rounds on stderr at the end.",
               "ms"),
        option({"gap"}, "Pause <ms> milliseconds between presses within a round (at most an hour).",
               "ms"),
        option({"wait"},
               "Wait <ms> milliseconds for each answer in place of the window's 100: for a slow "
               "device, or a line another machine serves far away. --check's time bounds stay as "
               "the data sheet says.",
               "ms"),
        option({"timing"}, "Add when the answer's first and last byte arrived after the telegram "
                           "left, after a tab."),
        option({"log"},
               "Append one CSV row per exchange to <file> (UTF-8, with a header row when the "
               "file is new); - writes the CSV to stdout in place of the result lines.",
               "file"),
        option({"sheet"},
               "Write the run's exchanges to the spreadsheet <file> when it ends, a stop signal "
               "included: the log's columns with typed cells, numbers that read as numbers in a "
               "spreadsheet of any language and the time as a date and time with milliseconds. "
               "<file> ends in .xlsx.",
               "file"),
        option({"plot"},
               "Draw the readings of the run when it ends: a panel per telegram, value over "
               "elapsed seconds, what gave no reading marked. <file> ends in .svg or .png.",
               "file"),
        option({"check"},
               "Judge every exchange by the data sheet <file> (protokoll-sim --replies reads "
               "the same file): its answer must match the line's pattern, come within its time "
               "and hold a reading in its range. <file> may also be a log of protokoll-tap or "
               "protokoll-cli, recorded from a good device: each request must then be answered "
               "as it was, byte for byte where the answers never varied, in their shape where "
               "they did. Prints the verdict beside each result line and a table per telegram "
               "at the end. Presses what the file lists, in its order, unless -b or --send name "
               "the presses.",
               "file"),
        option({"tolerance"},
               QStringLiteral("With --check of a recording: how much later than the latest "
                              "recorded one an answer's last byte may come, in milliseconds. "
                              "Default: %1.")
                   .arg(kDefaultToleranceMs),
               "ms"),
        option({"junit"},
               "With --check: write a JUnit XML report to <file> when the run ends, a test case "
               "per telegram, for Jenkins or GitLab.",
               "file"),
        option({"q", "quiet"}, "Print nothing but errors; with --check not even its table, since "
                               "the JUnit report and the exit status carry the verdict."),
        option({"list-ports"}, "Print the ports as the window would number them now: COM name, "
                               "device, description, kind, USB vendor:product, serial number, "
                               "driver and latency timer, separated by tabs."),
        option({"list-buttons"}, "Print the buttons: name, caption, column and telegram."),
    });
    // readPort() reads these back through tlsFilesOf().
    parser.addOptions(tlsOptions());
}

namespace {

// The presses and sends, in the order they were given.
Expected<QList<Step>, QString> stepsOf(const QCommandLineParser &parser, const RawArguments &raw)
{
    // The parser keeps the values of each option in a list of its own, which loses the order
    // between --press and --send. Walking optionNames(), which repeats a name for each time it was
    // given, restores it: for -b Btn_11 --send X -b FR11 it gives b, send, b, and each name takes
    // the next value of its own list.
    QList<Step> steps;
    const QStringList pressed = parser.values(QStringLiteral("press"));
    // A telegram is the argument's own bytes, which Qt's text of it may have lost.
    const QByteArrayList sent = raw.valuesOf({QStringLiteral("send")});
    // One position per list. Each is compared with the size of its list before use, so that a name
    // without a value left is passed over and nothing is read past the end.
    qsizetype nextPress = 0, nextSend = 0;
    for (const QString &option : parser.optionNames()) {
        if (option == QLatin1String("send") && nextSend < sent.size()) {
            // For the error message only; the bytes sent come from the raw argument. It has to be
            // taken before the next line moves nextSend on.
            const QString text = QString::fromUtf8(sent[nextSend]);
            const auto bytes = unescape(sent[nextSend++]);
            if (!bytes) {
                return Unexpected{QStringLiteral("--send: %1").arg(bytes.error())};
            }
            // The limit counts bytes after the escapes are resolved: FR11\r is six characters on
            // the command line but five bytes here. An empty text is refused as well, with a size
            // of 0 in the message.
            if (bytes->isEmpty() || bytes->size() > kMostSendBytes) {
                return Unexpected{QStringLiteral("--send takes 1 to %1 bytes; '%2' is %3")
                                      .arg(kMostSendBytes)
                                      .arg(text)
                                      .arg(bytes->size())};
            }
            // A step holds either a button or bytes: here the button is null and the telegram is
            // given, while a press below has its button and an empty telegram.
            steps.append(Step{nullptr, *bytes});
            continue;
        }
        // Both spellings have to be tested, since optionNames() tells them apart, although
        // values() above collected the two together. Options that are neither a press nor a send
        // end here.
        if ((option != QLatin1String("b") && option != QLatin1String("press")) ||
            nextPress >= pressed.size())
            continue;
        const QString &name = pressed[nextPress++];
        // A name that fits no button ends the whole reading, so a misspelt press is never just
        // left out of the round.
        const auto button = buttonOfName(name);
        if (!button)
            return Unexpected{button.error()};
        steps.append(Step{*button, {}});
    }
    return steps;
}

// A data sheet, or the one a log of a good device's makes: protokoll-tap's or protokoll-cli's,
// told by its header.
Expected<QList<SheetLine>, QString> sheetOf(const QCommandLineParser &parser, const QString &text)
{
    // Read before the kind of file is known, so that a value that is not a whole number from 0 to
    // 60000 is refused for either kind. Without the option the result is the default of 5.
    const auto tolerance =
        wholeNumber(parser, {QStringLiteral("tolerance"), 0, 60000, kDefaultToleranceMs,
                             QStringLiteral("milliseconds")});
    if (!tolerance)
        return Unexpected{tolerance.error()};
    // Only the first line decides. trimmed() takes off the carriage return that a file with
    // Windows line ends leaves there, which would otherwise be compared as part of the header.
    if (programOfHeader(text.section(u'\n', 0, 0).trimmed().toUtf8()).isEmpty()) {
        // The number read above cannot tell a default from a given value, so isSet() is asked.
        // Refusing the option beats ignoring it, as the user would believe that the sheet's times
        // had been loosened.
        if (parser.isSet(QStringLiteral("tolerance")))
            return Unexpected{QStringLiteral("--tolerance goes with a recording; a data sheet "
                                             "gives its own times")};
        return readDataSheet(text);
    }
    const auto recording = Recording::fromLog(text);
    if (!recording)
        return Unexpected{recording.error()};
    return rulesFromRecording(*recording, *tolerance);
}

// The data sheet of --check, its rules, and the presses it lists where none are named.
Expected<void, QString> readCheck(const QCommandLineParser &parser, CliPlan &plan)
{
    // value() is empty both when --junit is absent and when it is given an empty name, so the
    // checks below ask isSet() as well. They come before the return for a missing --check, which
    // would otherwise let a lone --junit pass unnoticed.
    plan.junitPath = parser.value(QStringLiteral("junit"));
    if (parser.isSet(QStringLiteral("junit")) && !parser.isSet(QStringLiteral("check")))
        return Unexpected{QStringLiteral("--junit reports a --check; give the data sheet")};
    if (parser.isSet(QStringLiteral("junit")) && plan.junitPath.isEmpty())
        return Unexpected{QStringLiteral("--junit takes a file")};
    if (!parser.isSet(QStringLiteral("check")))
        return {};
    plan.checkPath = parser.value(QStringLiteral("check"));
    // kMostInputBytes bounds the read, so that a wrong path to something huge does not fill the
    // memory.
    const auto bytes = readInputFile(plan.checkPath, kMostInputBytes);
    if (!bytes)
        return Unexpected{QStringLiteral("--check %1: %2").arg(plan.checkPath, bytes.error())};
    const QString text = QString::fromUtf8(*bytes);
    const auto sheet = sheetOf(parser, text);
    if (!sheet)
        return Unexpected{QStringLiteral("--check %1: %2").arg(plan.checkPath, sheet.error())};
    // Without a single line there would be no rule to judge by and, where no press was named,
    // nothing to press.
    if (sheet->isEmpty())
        return Unexpected{
            QStringLiteral("--check %1: the file names no telegram").arg(plan.checkPath)};
    // Taken once, before the loop adds steps of its own. Asked inside the loop, it would turn true
    // after the first line, and a sheet of three telegrams would press just one.
    const bool named = !plan.steps.isEmpty();
    // The rules are an optional that stays unset without --check; emplace() makes it present and
    // the loop fills it in place.
    auto &rules = plan.presses.rules.emplace();
    for (const SheetLine &line : *sheet) {
        // Rules are kept for the whole sheet even when -b or --send name the presses; only the
        // adding of steps is skipped then.
        rules.insert(line.telegram, line.rule);
        if (named)
            continue;
        // A telegram of a button is pressed as the button; any other is sent as it stands.
        const CommandButton *button = nullptr;
        // The step keeps the address of the entry, so the table behind commandButtons() has to
        // outlive the plan. The search runs to its end, and the last button with this telegram
        // would win.
        for (const CommandButton &candidate : commandButtons()) {
            if (telegramOf(candidate) == line.telegram)
                button = &candidate;
        }
        plan.steps.append(Step{button, button ? QByteArray() : line.telegram});
    }
    return {};
}

} // namespace

namespace {

// --port, and --connect-timeout for a line another machine serves.
Expected<void, QString> readPort(const QCommandLineParser &parser, const RawArguments &raw,
                                 CliPlan &plan)
{
    // Reached only when there are steps to press, so listing ports or buttons does not demand a
    // port.
    if (!parser.isSet(QStringLiteral("port"))) {
        return Unexpected{
            QStringLiteral("name the port with --port: nothing is pressed on a port by "
                           "default (--list-ports shows them)")};
    }
    // The raw arguments go along for a device path whose bytes are not valid UTF-8. No value comes
    // back only for an empty argument.
    const std::optional<QString> port = portArgument(parser.value(QStringLiteral("port")), raw);
    if (!port)
        return Unexpected{QStringLiteral("--port takes a COM name or the path of a device")};
    const auto named = NamedLine::of(*port);
    if (!named)
        return Unexpected{QStringLiteral("--port: %1").arg(named.error())};
    plan.port = *named;
    // Checked whatever kind of line was named, as are the TLS files below: a wrong value is
    // refused for a local device too, although portFor() hands them to a NetworkPort alone.
    const auto connectTimeout = wholeNumber(parser, {QStringLiteral("connect-timeout"), 1, 60000,
                                                     NetworkPort::kDefaultConnectTimeoutMs,
                                                     QStringLiteral("milliseconds")});
    if (!connectTimeout)
        return Unexpected{connectTimeout.error()};
    plan.presses.connectTimeoutMs = *connectTimeout;
    const auto tls = tlsFilesOf(parser);
    if (!tls)
        return Unexpected{tls.error()};
    plan.presses.tls = *tls;
    return {};
}

// --count, --gap and --every, and what each press prints.
Expected<void, QString> readSchedule(const QCommandLineParser &parser, CliPlan &plan)
{
    const QString ms = QStringLiteral("milliseconds");
    // Each entry gives the option, its least and greatest value, the value when it is absent, and
    // the unit for messages where there is one.
    const auto gap = wholeNumber(parser, {QStringLiteral("gap"), 0, kMaxGapMs, 0, ms});
    const auto count = wholeNumber(parser, {QStringLiteral("count"), 1, kMaxCount, 1});
    // The default of 0 lies outside the accepted range of 1 to 3600000, so 0 in the plan can only
    // mean that no period was given.
    const auto every = wholeNumber(parser, {QStringLiteral("every"), 1, kMaxGapMs, 0, ms});
    // 100 ms is the window's own wait, which holds unless the option says otherwise.
    const auto wait = wholeNumber(parser, {QStringLiteral("wait"), 1, kMaxWaitMs, 100, ms});
    // All four have been read by now; the first bad one in this order gives the message. The loop
    // goes over pointers, which spares copying the results, and after it each of them may be
    // dereferenced.
    for (const auto *number : {&gap, &count, &every, &wait}) {
        if (!*number)
            return Unexpected{number->error()};
    }
    plan.presses.waitMs = *wait;
    plan.presses.gapMs = *gap;
    plan.presses.count = *count;
    plan.presses.everyMs = *every;
    plan.presses.timing = parser.isSet(QStringLiteral("timing"));
    plan.quiet = parser.isSet(QStringLiteral("quiet"));
    return {};
}

// --log, --sheet and --plot, each a file of its kind.
Expected<void, QString> readRecords(const QCommandLineParser &parser, CliPlan &plan)
{
    // A lone - is kept as it is, as the mark for standard output; an empty name is refused.
    plan.logPath = parser.value(QStringLiteral("log"));
    if (parser.isSet(QStringLiteral("log")) && plan.logPath.isEmpty())
        return Unexpected{QStringLiteral("--log takes a file, or - for standard output")};
    // Compared in any letter case, so run.XLSX is sent to --sheet as well, before a CSV could be
    // written under a name that promises a workbook.
    if (plan.logPath.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)) {
        return Unexpected{QStringLiteral("--log writes CSV; for a spreadsheet file give --sheet %1")
                              .arg(plan.logPath)};
    }
#ifndef PROTOKOLL_SHEET_AND_PLOT
    // Neither libxlsxwriter nor Qt SVG is built for Windows here.
    for (const char *name : {"sheet", "plot"}) {
        // Asked before the paths are checked, so that the user hears that the option is missing
        // from this build and not that the file's ending is wrong.
        if (parser.isSet(QLatin1String(name)))
            return Unexpected{QStringLiteral("--%1 is not in this build for Windows; the CSV "
                                             "log (--log) opens in any spreadsheet")
                                  .arg(QLatin1String(name))};
    }
#endif
    plan.sheetPath = parser.value(QStringLiteral("sheet"));
    // The ending is checked only when the option is given, since the empty path of an absent one
    // would fail the test. An empty name given on purpose fails it, so it needs no message of its
    // own.
    if (parser.isSet(QStringLiteral("sheet")) &&
        !plan.sheetPath.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        return Unexpected{QStringLiteral("--sheet takes a file ending in .xlsx")};
    plan.plotPath = parser.value(QStringLiteral("plot"));
    if (parser.isSet(QStringLiteral("plot")) &&
        !plan.plotPath.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive) &&
        !plan.plotPath.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        return Unexpected{QStringLiteral("--plot takes a file ending in .svg or .png")};
    return {};
}

} // namespace

Expected<CliPlan, QString> planOf(const QCommandLineParser &parser, const RawArguments &raw)
{
    CliPlan plan;
    if (const auto plain = refuseStrayArguments(parser, {"b", "press", "send"}); !plain)
        return Unexpected{plain.error()};
    plan.listPorts = parser.isSet(QStringLiteral("list-ports"));
    plan.listButtons = parser.isSet(QStringLiteral("list-buttons"));
    // Has to come before readCheck(), which takes an empty list of steps as leave to press what
    // the sheet lists.
    const auto steps = stepsOf(parser, raw);
    if (!steps)
        return Unexpected{steps.error()};
    plan.steps = *steps;
    if (const auto checked = readCheck(parser, plan); !checked)
        return Unexpected{checked.error()};
    plan.presses.discardBeforeSend = parser.isSet(QStringLiteral("discard-input"));
    // After readCheck() the list is empty only if no press, no send and no --check was given. A
    // listing alone is then a complete plan, and the options for the port, the schedule and the
    // record files are left unread.
    if (plan.steps.isEmpty()) {
        if (plan.listPorts || plan.listButtons)
            return plan;
        return Unexpected{QStringLiteral("nothing to do: give --port and --press or --send, "
                                         "--list-ports or --list-buttons")};
    }
    // Each lambda has a type of its own, and a braced list needs a single one, hence
    // std::function. They run in turn and the first error stops the rest, so a missing port is
    // reported before a bad --gap.
    for (const auto &read : {std::function([&] { return readPort(parser, raw, plan); }),
                             std::function([&] { return readSchedule(parser, plan); }),
                             std::function([&] { return readRecords(parser, plan); })}) {
        if (const auto done = read(); !done)
            return Unexpected{done.error()};
    }
    return plan;
}
