// protokoll-cli: the tool's exchange from the command line, for scripts, test rigs and ssh.

#include "commandbuttons.h"
#include "ecomport.h"
#include "exchange.h"
#include "exchangelog.h"
#include "portnames.h"
#include "resultrecorder.h"
#include "tcomport.h"
#include "telegram.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace {

// The exit statuses; the worst outcome of a run decides.
enum Status : int {
    AllAnswered = 0,
    Silence = 1,
    UsageError = 2,
    Problem = 3,
    OpenFailure = 4,
};

void print(FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int usageError(const QString &why)
{
    print(stderr, QStringLiteral("protokoll-cli: %1; see --help").arg(why));
    return UsageError;
}

// The ports as the window would number them now. PROTOKOLL_ROOT puts a made-up /sys and /dev
// in place of the system's, for trying the numbering.
QList<PortEntry> currentPorts()
{
    const QString root = qEnvironmentVariable("PROTOKOLL_ROOT");
    if (root.isEmpty())
        return systemPorts();
    const QDir dir(root);
    return numberPorts(scanPorts(dir.filePath(QStringLiteral("sys/class/tty")),
                                 dir.filePath(QStringLiteral("dev")), userPortDir()));
}

// The port table for --port: a COM name as the window lists it, or a device path, which takes
// the COM name of the entry for the same device where there is one.
struct ChosenPort
{
    QList<PortEntry> table;
    QString comName; // empty for a device the window does not list
    QString name;    // what TComPort is set to
};

ChosenPort choosePort(const QString &port, const QList<PortEntry> &ports)
{
    if (portNumber(port))
        return {ports, port, port};
    const QString canonical = QFileInfo(port).canonicalFilePath();
    for (const PortEntry &entry : ports) {
        if (entry.devicePath == port ||
            (!canonical.isEmpty() && QFileInfo(entry.devicePath).canonicalFilePath() == canonical))
            return {{{entry.name, port, entry.description, entry.kind}}, entry.name, entry.name};
    }
    return {
        {{QStringLiteral("COM1"), port, {}, PortKind::OtherSerial}}, {}, QStringLiteral("COM1")};
}

void pause(int ms)
{
    if (ms <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

LogRow::Outcome outcomeOf(const ResultLine &line)
{
    switch (line.kind()) {
    case ResultLine::Kind::Answer:
        return LogRow::Outcome::Answer;
    case ResultLine::Kind::Silence:
        return LogRow::Outcome::Silence;
    case ResultLine::Kind::Problem:
    case ResultLine::Kind::Empty:
        break;
    }
    return LogRow::Outcome::Problem;
}

Status statusOf(LogRow::Outcome outcome)
{
    switch (outcome) {
    case LogRow::Outcome::Answer:
        return AllAnswered;
    case LogRow::Outcome::Silence:
        return Silence;
    case LogRow::Outcome::Problem:
        return Problem;
    case LogRow::Outcome::OpenFailure:
        break;
    }
    return OpenFailure;
}

// The order of how bad an outcome is; the exit status is the worst of the run's.
int severity(Status status)
{
    switch (status) {
    case AllAnswered:
        return 0;
    case Silence:
        return 1;
    case Problem:
        return 2;
    case OpenFailure:
    case UsageError:
        break;
    }
    return 3;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("protokoll-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROTOKOLL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the exchanges of the Protokoll-Test window from the command line: for each --press\n"
        "it opens the port, sends the button's telegram at 9600 bit/s 8N1, waits 100 ms, reads\n"
        "what arrived, closes the port, and prints the result line as the window shows it:\n"
        "the answer with its count, ??? for silence, or Problem.\n"
        "\n"
        "Exit status: 0 every exchange answered, 1 some were silent, 2 wrong options (nothing is\n"
        "sent), 3 some ended in Problem, 4 the port could not be opened; the worst one counts."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {{QStringLiteral("p"), QStringLiteral("port")},
         QStringLiteral("The port: a COM name as --list-ports shows it, or a device such as "
                        "/dev/ttyUSB0. Default: COM1."),
         QStringLiteral("COMn|DEVICE"),
         QStringLiteral("COM1")},
        {{QStringLiteral("b"), QStringLiteral("press")},
         QStringLiteral("Press a button: Btn_11 ... Btn_17, Btn_21 ... Btn_27, Btn_CL01 ... "
                        "Btn_CL03, or name it by its telegram (FR11, CL01). Repeatable; the "
                        "presses run in order."),
         QStringLiteral("button")},
        {QStringLiteral("timing"),
         QStringLiteral("Add when the answer's first and last byte arrived after the telegram "
                        "left, after a tab.")},
        {QStringLiteral("gap"), QStringLiteral("Pause <ms> milliseconds between presses."),
         QStringLiteral("ms"), QStringLiteral("0")},
        {QStringLiteral("log"),
         QStringLiteral("Append one CSV row per exchange to <file> (UTF-8, with a header row "
                        "when the file is new)."),
         QStringLiteral("file")},
        {QStringLiteral("list-ports"),
         QStringLiteral("Print the ports as the window would number them now: COM name, device, "
                        "description and kind, separated by tabs.")},
    });
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText().chopped(parser.errorText().endsWith(u'.') ? 1 : 0));
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    const QList<PortEntry> ports = currentPorts();
    if (parser.isSet(QStringLiteral("list-ports"))) {
        for (const PortEntry &entry : ports)
            print(stdout,
                  QStringList{entry.name, entry.devicePath, entry.description, kindName(entry.kind)}
                      .join(u'\t'));
        if (!parser.isSet(QStringLiteral("press")))
            return AllAnswered;
    }

    QList<const CommandButton *> presses;
    for (const QString &name : parser.values(QStringLiteral("press"))) {
        const CommandButton *button = findCommandButton(name);
        if (!button)
            return usageError(QStringLiteral("no button is named '%1'").arg(name));
        presses.append(button);
    }
    if (presses.isEmpty())
        return usageError(QStringLiteral("nothing to do: give --press or --list-ports"));
    bool gapOk = false;
    const int gapMs = parser.value(QStringLiteral("gap")).toInt(&gapOk);
    if (!gapOk || gapMs < 0)
        return usageError(QStringLiteral("--gap takes a whole number of milliseconds"));

    ExchangeLog log;
    const bool logging = parser.isSet(QStringLiteral("log"));
    QString logError;
    if (logging && !log.open(parser.value(QStringLiteral("log")), &logError))
        return usageError(QStringLiteral("cannot write the log %1: %2")
                              .arg(parser.value(QStringLiteral("log")), logError));

    const ChosenPort chosen = choosePort(parser.value(QStringLiteral("port")), ports);
    TComPort port(chosen.table);
    port.setPort(chosen.name);
    ResultRecorder recorder;
    Exchange exchange(port, recorder);
    const bool timing = parser.isSet(QStringLiteral("timing"));

    Status worst = AllAnswered;
    for (qsizetype i = 0; i < presses.size(); ++i) {
        if (i > 0)
            pause(gapMs);
        const CommandButton &button = *presses[i];
        LogRow row;
        row.time = QDateTime::currentDateTime();
        row.comName = chosen.comName;
        row.device = port.devicePath();
        try {
            if (button.request == CommandButton::Request::Quantity) {
                row.telegram = quantityTelegram(button.name);
                exchange.quantityRequest(button.name);
            } else {
                row.telegram = commandTelegram(button.caption);
                exchange.commandRequest(button.caption);
            }
            const ResultLine &line = recorder.line();
            row.outcome = outcomeOf(line);
            if (line.kind() == ResultLine::Kind::Answer)
                row.count = line.count();
            else if (line.kind() == ResultLine::Kind::Silence)
                row.count = 0;
            row.answer = line.answerBytes();
            row.shown = line.displayText();
            row.firstByteMs = line.timing().firstByteMs;
            row.lastByteMs = line.timing().lastByteMs;
            const QString times = line.timingText();
            print(stdout, timing && !times.isEmpty() ? row.shown + u'\t' + times : row.shown);
        } catch (const EComPort &error) {
            // What the window shows in its error box; its result line stays empty.
            row.outcome = LogRow::Outcome::OpenFailure;
            row.message = error.message();
            row.detail = error.detail();
            print(stderr, error.detail().isEmpty() ? error.message()
                                                   : error.message() + u'\n' + error.detail());
            print(stdout, QString());
        }
        if (logging && !log.append(row))
            print(stderr, QStringLiteral("protokoll-cli: cannot write the log"));
        const Status status = statusOf(row.outcome);
        if (severity(status) > severity(worst))
            worst = status;
    }
    return worst;
}
