/*
 * Declares the tap's command line and turns a parsed one into a TapPlan, or into the text of a
 * refusal. describeTapOptions fills the parser; after parsing, tapPlanOf passes one plan through
 * readLines and then readRest, each filling its share of the fields. The order matters, since
 * readRest compares the log's path with the link path that readLines has stored. The first refusal
 * ends the reading, and no line, link or log is opened here.
 */
#include "tapoptions.h"

#include "network/netaddress.h"

#include "commandline/repeatedoptions.h"
#include "commandline/tlsoptions.h"
#include "commandline/wholenumber.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

// The option names are plain strings that readLines and readRest repeat. Rename one here and there
// together: QCommandLineParser only warns about a name it does not know and reports it as not set.
void describeTapOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Watches the conversation of a measuring device with its own software.\n"
        "Between: --device opens the line to the device as protokoll-test does and serves a\n"
        "virtual port that the software opens in its place; every byte is forwarded both ways\n"
        "at once. Beside: two --listen ports on a Y-cable, one hearing the host and one the\n"
        "device, are only read. Every burst is printed when it has ended, with the time since\n"
        "the start, its direction, its bytes as the window shows them and their count, and\n"
        "for an answer its first and last byte after the end of the request before it. It runs\n"
        "until SIGINT, SIGTERM or SIGHUP."));
    parser.addHelpOption();
    parser.addVersionOption();
    // The defaults shown for the pause and the connect timeout come from a fresh TapPlan, the same
    // fields that readRest hands to wholeNumber, so a change to TapPlan reaches the help text too.
    parser.addOptions({
        {QStringLiteral("device"),
         QStringLiteral("Forward between the serial port <path> and a virtual port, holding the "
                        "port for the whole run as protokoll-test does while it talks. <path> "
                        "may be a line another machine serves through ser2net, "
                        "rfc2217://HOST:PORT or socket://HOST:PORT (either +tls): the device "
                        "on that bench is then served here."),
         QStringLiteral("path|URL")},
        {QStringLiteral("link"),
         QStringLiteral("With --device: link the virtual port at <path>. Default: /dev/ttyV0 for "
                        "root, $XDG_RUNTIME_DIR/protokoll-test/ttyV0 for anyone else."),
         QStringLiteral("path")},
        {QStringLiteral("listen"),
         QStringLiteral("Twice: listen on the port <path> that hears the host, then on the one "
                        "that hears the device. Nothing is written to either. A URL as for "
                        "--device reaches a port another machine serves."),
         QStringLiteral("path|URL")},
        {QStringLiteral("connect-timeout"),
         QStringLiteral("For a line another machine serves: how long the connection and the "
                        "line's set-up may take, in milliseconds. Default: %1.")
             .arg(TapPlan().connectTimeoutMs),
         QStringLiteral("ms")},
        {QStringLiteral("baud"),
         QStringLiteral("The line's rate in bit/s, 8N1, without flow control. Default: %1.")
             .arg(TComSettings().bitsPerSecond()),
         QStringLiteral("rate")},
        {QStringLiteral("pause"),
         QStringLiteral("A pause of <ms> milliseconds in one direction ends a burst, as the other "
                        "direction speaking does. Default: %1, which joins the 16 ms pieces in "
                        "which a USB adapter hands bytes over.")
             .arg(TapPlan().pauseMs),
         QStringLiteral("ms")},
        {QStringLiteral("log"),
         QStringLiteral("Append every read to <file> as CSV, a row each, with its time, "
                        "direction, burst, bytes and an answer's times; - for standard output, "
                        "in place of the burst lines."),
         QStringLiteral("file")},
    });
    parser.addOptions(tlsOptions());
}

namespace {

// Whether two paths name one file: the same path once made absolute and clean, or, for files
// that are there, the same file behind any links.
bool sameFile(const QString &a, const QString &b)
{
    // An empty path matches nothing, not even another empty one, so callers must refuse empty
    // values themselves.
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QFileInfo first(a);
    const QFileInfo second(b);
    // Comparing the text first also catches files that do not exist yet, such as a log still to be
    // made: logs/../tap.csv and tap.csv both clean to the same absolute path.
    if (QDir::cleanPath(first.absoluteFilePath()) == QDir::cleanPath(second.absoluteFilePath()))
        return true;
    struct stat one
    {};
    struct stat other
    {};
    // stat follows symbolic links, so a link and the port it points to give the same device and
    // inode numbers. If either path cannot be looked up, the two count as different.
    return ::stat(QFile::encodeName(a).constData(), &one) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &other) == 0 && one.st_dev == other.st_dev &&
           one.st_ino == other.st_ino;
}

// --device with --link, or --listen twice: the lines the tap watches, each named once.
Expected<void, QString> readLines(const QCommandLineParser &parser, TapPlan &plan)
{
    const QString devicePath = parser.value(QStringLiteral("device"));
    plan.linkPath = parser.value(QStringLiteral("link"));
    const QStringList listen = parser.values(QStringLiteral("listen"));
    const bool between = parser.isSet(QStringLiteral("device"));
    // True when both are given (true == true) or neither is (false == false). isSet is asked, not
    // the text, so an empty --device still counts as given and gets its own message below.
    if (between == !listen.isEmpty())
        return Unexpected{QStringLiteral("give either --device or --listen twice")};
    if (between && devicePath.isEmpty())
        return Unexpected{QStringLiteral("--device takes the path of a serial port")};
    if (!between && listen.size() != 2)
        return Unexpected{QStringLiteral(
            "--listen is given twice: the port that hears the host, then the one that hears "
            "the device")};
    if (!between && parser.isSet(QStringLiteral("link")))
        return Unexpected{QStringLiteral("--link goes with --device: beside, nothing is served")};
    // Has to come before sameFile, which answers false for empty paths and would let two empty
    // ones through.
    if (listen.contains(QString()))
        return Unexpected{QStringLiteral("--listen takes two different ports")};
    // With --device the list is empty here, so the size is checked before indexing.
    if (listen.size() == 2 && sameFile(listen[0], listen[1]))
        return Unexpected{QStringLiteral("--listen %1 and --listen %2 name one line; give the "
                                         "port that hears the host, then the one that hears "
                                         "the device")
                              .arg(listen[0], listen[1])};
    // Appending keeps the order of the command line, which carries meaning: watch takes the first
    // port as the requests and the second as the answers.
    for (const QString &text : between ? QStringList{devicePath} : listen) {
        const auto line = NamedLine::of(text);
        if (!line)
            return Unexpected{line.error()};
        if (between)
            plan.device = *line;
        else
            plan.listen.append(*line);
    }
    return {};
}

// --log, the numbers and the TLS files.
Expected<void, QString> readRest(const QCommandLineParser &parser, TapPlan &plan)
{
    // An empty path in the plan means no log, so a --log given without a name is refused instead
    // of silently recording nothing.
    plan.logPath = parser.value(QStringLiteral("log"));
    if (parser.isSet(QStringLiteral("log")) && plan.logPath.isEmpty())
        return Unexpected{QStringLiteral("--log takes a file, or - for standard output")};
    // Settled before anything is made: the virtual port would take the log's place.
    if (!plan.linkPath.isEmpty() && plan.logPath != QLatin1String("-") && !plan.logPath.isEmpty() &&
        sameFile(plan.linkPath, plan.logPath))
        return Unexpected{QStringLiteral("--link and --log name one file, %1").arg(plan.logPath)};
    const auto rate = wholeNumber(
        parser, {QStringLiteral("baud"), 50, 4000000, plan.bitRate, QStringLiteral("bit/s")});
    // watch turns this into nanoseconds; the upper bound of 60000 ms becomes 60,000,000,000, too
    // large for 32 bits, so that product has to stay a qint64.
    const auto pause = wholeNumber(
        parser, {QStringLiteral("pause"), 1, 60000, plan.pauseMs, QStringLiteral("milliseconds")});
    const auto connectTimeout =
        wholeNumber(parser, {QStringLiteral("connect-timeout"), 1, 60000, plan.connectTimeoutMs,
                             QStringLiteral("milliseconds")});
    // All three are checked before the plan takes any of them; with several bad numbers, the first
    // in the order baud, pause, connect-timeout is reported.
    for (const auto *number : {&rate, &pause, &connectTimeout}) {
        if (!*number)
            return Unexpected{number->error()};
    }
    plan.bitRate = *rate;
    plan.pauseMs = *pause;
    plan.connectTimeoutMs = *connectTimeout;
    const auto tls = tlsFilesOf(parser);
    if (!tls)
        return Unexpected{tls.error()};
    plan.tls = *tls;
    return {};
}

} // namespace

// The plan starts from its defaults, and a caller gets it only once both readers have succeeded,
// never half filled.
Expected<TapPlan, QString> tapPlanOf(const QCommandLineParser &parser)
{
    if (const auto plain = refuseStrayArguments(parser, {"listen"}); !plain)
        return Unexpected{plain.error()};
    TapPlan plan;
    for (const auto read : {readLines, readRest}) {
        if (const auto done = read(parser, plan); !done)
            return Unexpected{done.error()};
    }
    return plan;
}
