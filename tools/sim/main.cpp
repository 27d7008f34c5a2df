// protokoll-sim: plays the measuring device on a serial line, for trying the tool without one.

#include "discovery/portnames.h"
#include "process/standardstreams.h"
#include "process/stopsignals.h"
#include "replytable.h"
#include "simline.h"
#include "simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <sys/stat.h>

namespace {

// They get through only while the device waits for the line; see Simulator::run.
void blockStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int signal : kStopSignals)
        sigaddset(&stopSignals, signal);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
}

void printLine(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int fail(const QString &why)
{
    std::fprintf(stderr, "protokoll-sim: %s\n", why.toLocal8Bit().constData());
    return 2;
}

// The file is replaced by a rename, which would put a plain file in the place of a device, a
// FIFO or a socket of that name: only a regular file, or none yet, is a ready file.
bool mayBeReadyFile(const QString &path, QString *error)
{
    struct stat st
    {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return true;
    *error = QStringLiteral("it exists and is not a regular file; it is left alone");
    return false;
}

// Written whole or not at all, so that a script waiting for the file never reads half of it.
bool writeReadyFile(const QString &path, const QString &port, const QString &com, QString *error)
{
    if (!mayBeReadyFile(path, error))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    file.write(QStringLiteral("port=%1\ncom=%2\n").arg(port, com).toUtf8());
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

int intOption(const QCommandLineParser &parser, const QString &name, int fallback, bool *ok)
{
    if (!parser.isSet(name))
        return fallback;
    const int value = parser.value(name).toInt(ok);
    *ok = *ok && value >= 0;
    return value;
}

} // namespace

int main(int argc, char *argv[])
{
    openClosedStandardStreams();
    StopSignals::install();
    blockStopSignals();
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("protokoll-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROTOKOLL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays the measuring device on a serial line at 9600 bit/s, 8N1, without flow control,\n"
        "and keeps the line's time on a virtual port: a byte takes 1.04 ms each way.\n"
        "It reads four-byte telegrams and answers each from its reply table; the built-in\n"
        "readings are made up. An unknown telegram gets no answer. Every telegram and answer\n"
        "is printed with a time stamp."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("link"),
         QStringLiteral("Create a virtual port linked at <path>. Default: /dev/ttyV0 for root, "
                        "$XDG_RUNTIME_DIR/protokoll-test/ttyV0 for anyone else."),
         QStringLiteral("path")},
        {QStringLiteral("device"),
         QStringLiteral("Serve the real serial port <path> instead, e.g. over a null-modem cable."),
         QStringLiteral("path")},
        {QStringLiteral("reply"),
         QStringLiteral(
             "Answer TELEGRAM with TEXT; escapes \\r \\n \\t \\0 \\\\ \\xHH. Repeatable."),
         QStringLiteral("TELEGRAM=TEXT")},
        {QStringLiteral("delay"), QStringLiteral("Answer <ms> milliseconds late."),
         QStringLiteral("ms")},
        {QStringLiteral("silent"), QStringLiteral("Never answer.")},
        {QStringLiteral("chatter"), QStringLiteral("Send '*' every 20 ms without being asked.")},
        {QStringLiteral("hangup-after"),
         QStringLiteral("Close the line and stop after <n> answers (0: at the first telegram)."),
         QStringLiteral("n")},
        {QStringLiteral("split"),
         QStringLiteral("Send each answer in two halves, the second 200 ms after the first.")},
        {QStringLiteral("split-gap"), QStringLiteral("The gap of --split, in milliseconds."),
         QStringLiteral("ms")},
        {QStringLiteral("line-rate"),
         QStringLiteral("Keep the time of a line at <baud> bit/s, ten bits a byte, in both "
                        "directions, as a real line does: a telegram is heard only when its last "
                        "byte would have arrived, and an answer goes out a byte at a time. "
                        "Default: 9600, the device's own rate, on a virtual port; 0 on a real "
                        "port, whose line keeps its own time. 0 delivers every byte at once."),
         QStringLiteral("baud")},
        {QStringLiteral("ready-file"),
         QStringLiteral("Once the port is served, write <file> for scripts: a line port=<path> "
                        "and a line com=<COMn>, the tool's name for the port (empty where it "
                        "does not list it)."),
         QStringLiteral("file")},
    });
    // Wrong options exit with 2, as the manual page says, not with Qt's 1.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText().chopped(parser.errorText().endsWith(u'.') ? 1 : 0) +
                    QStringLiteral("; see --help"));
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'; see --help")
                        .arg(parser.positionalArguments().first()));

    ReplyTable table = ReplyTable::builtIn();
    for (const QString &entry : parser.values(QStringLiteral("reply"))) {
        if (const auto set = table.setFromEntry(entry); !set)
            return fail(QStringLiteral("--reply: %1").arg(set.error()));
    }

    SimFaults faults;
    bool ok = true;
    faults.delayMs = intOption(parser, QStringLiteral("delay"), 0, &ok);
    if (ok)
        faults.hangupAfter = intOption(parser, QStringLiteral("hangup-after"), -1, &ok);
    if (ok)
        faults.splitGapMs = intOption(parser, QStringLiteral("split-gap"), faults.splitGapMs, &ok);
    const bool realPort = parser.isSet(QStringLiteral("device"));
    int lineRate = realPort ? 0 : Simulator::kDefaultLineRate;
    if (ok)
        lineRate = intOption(parser, QStringLiteral("line-rate"), lineRate, &ok);
    if (!ok) {
        return fail(QStringLiteral(
            "--delay, --hangup-after, --split-gap and --line-rate take a whole number"));
    }
    faults.silent = parser.isSet(QStringLiteral("silent"));
    faults.chatter = parser.isSet(QStringLiteral("chatter"));
    faults.split = parser.isSet(QStringLiteral("split"));

    QString error;
    const QString readyFile = parser.value(QStringLiteral("ready-file"));
    if (!readyFile.isEmpty() && !mayBeReadyFile(readyFile, &error)) {
        fail(QStringLiteral("cannot write the ready file %1: %2").arg(readyFile, error));
        return 1;
    }
    QString linkPath = parser.value(QStringLiteral("link"));
    if (!realPort && linkPath.isEmpty())
        linkPath = SimLine::defaultLinkPath(&error);
    if (!realPort && (linkPath.isEmpty() || !SimLine::prepareFolderOf(linkPath, &error)))
        return fail(error);
    auto line = realPort ? SimLine::openDevice(parser.value(QStringLiteral("device")), &error)
                         : SimLine::createVirtual(linkPath, &error);
    if (!line)
        return fail(error);

    QString serving = QStringLiteral("protokoll-sim: serving %1").arg(line->description());
    QString listedAs;
    for (const PortEntry &entry : systemPorts()) {
        if (entry.devicePath == line->portPath())
            listedAs = entry.name;
    }
    if (!realPort) {
        serving += listedAs.isEmpty()
                       ? QStringLiteral("; the tool lists only links in /dev and in %1")
                             .arg(userPortDir().isEmpty()
                                      ? QStringLiteral("the runtime folder's protokoll-test")
                                      : userPortDir())
                       : QStringLiteral("; the tool lists it as %1").arg(listedAs);
    }
    printLine(serving);
    // A script waits for the ready file: when it cannot be had, the device does not serve.
    if (!readyFile.isEmpty() && !writeReadyFile(readyFile, line->portPath(), listedAs, &error)) {
        fail(QStringLiteral("cannot write the ready file %1: %2; stopping").arg(readyFile, error));
        return 1;
    }

    Simulator simulator(*line, table, faults, lineRate, printLine);
    return simulator.run(StopSignals::receivedFlag());
}
