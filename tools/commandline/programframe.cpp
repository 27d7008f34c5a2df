#include "programframe.h"

#include "common/exitstatus.h"
#include "common/printline.h"
#include "parseerror.h"

#include "process/stopsignals.h"

#include <csignal>
#include <exception>

ProgramFrame::ProgramFrame(int &argc, char **argv, const char *name, StopWaiting waiting,
                           const ApplicationMaker &makeApplication)
    : m_streams(openClosedStandardStreams())
    , m_raw(argc, argv)
{
    StopSignals::install();
#ifndef _WIN32
    if (waiting == StopWaiting::InPpoll)
        StopSignals::blockOutsideWaits();
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#else
    Q_UNUSED(waiting); // the console's stop events come on a thread of their own
#endif
    m_app = makeApplication ? makeApplication(argc, argv)
                            : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(name));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROTOKOLL_VERSION));
}

ProgramFrame::~ProgramFrame() = default;

std::optional<int> ProgramFrame::parse(QCommandLineParser &parser)
{
    // Wrong options exit with 2, as the manual pages say, not with Qt's 1.
    if (!parser.parse(QCoreApplication::arguments()))
        return refuseCommandLine(parseErrorOf(parser));
    // Printed as every line of ours is: Qt's own would show a message box on Windows where it
    // finds no console, and Wine gives a program none.
    if (parser.isSet(QStringLiteral("help"))) {
        printLine(stdout, parser.helpText().chopped(1));
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        printLine(stdout, QCoreApplication::applicationName() + u' ' +
                              QCoreApplication::applicationVersion());
        return 0;
    }
    return std::nullopt;
}

int runProgram(int &argc, char **argv, const Program &program)
{
    ProgramFrame frame(argc, argv, program.name, program.waiting, program.makeApplication);
    QCommandLineParser parser;
    program.describeOptions(parser);
    if (const auto ended = frame.parse(parser))
        return *ended;
    return frame.run([&] { return program.work(parser, frame); });
}

int ProgramFrame::run(const std::function<int()> &work)
{
    try {
        return work();
    } catch (const std::exception &failure) {
        printNote(QString::fromLocal8Bit(failure.what()));
    } catch (...) {
        printNote(QStringLiteral("an unexpected failure"));
    }
    return int(ExitStatus::InternalFailure);
}
