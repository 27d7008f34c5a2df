#pragma once

#include "rawarguments.h"

#include "process/standardstreams.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <functional>
#include <memory>
#include <optional>

// What every command-line program of ours does before and around its work, written once:
// descriptors 0 to 2 kept open, the stop signals caught (one the parent left ignored stays
// ignored), a reader that went away and a file size limit coming back as failed writes, so
// that a run ends with its line let go and its records whole; the application's name and
// version; the command line parsed, --help and --version answered, wrong options refused
// with 2; and the catch at the top, so that nothing unexpected ends a run with an abort.
class ProgramFrame
{
public:
    // Where the program waits for the stop signals: in an event loop, or in ppoll, which has
    // them blocked everywhere else so that none lands between a look at the flag and the wait.
    enum class StopWaiting { InEventLoop, InPpoll };

    // The application object, where a program needs more than QCoreApplication (a plot).
    using ApplicationMaker = std::function<std::unique_ptr<QCoreApplication>(int &, char **)>;

    // First thing in main, before any other thread starts.
    ProgramFrame(int &argc, char **argv, const char *name, StopWaiting waiting,
                 const ApplicationMaker &makeApplication = {});
    ~ProgramFrame();
    ProgramFrame(const ProgramFrame &) = delete;
    ProgramFrame &operator=(const ProgramFrame &) = delete;

    const StandardStreams &streams() const { return m_streams; }
    // The command line's bytes as they came.
    const RawArguments &rawArguments() const { return m_raw; }

    // Parses the command line into parser, set up by the program: the exit status where the
    // run ends here, none to go on. --help and --version print and end the program.
    std::optional<int> parse(QCommandLineParser &parser);
    // The program's work, with the catch at the top.
    int run(const std::function<int()> &work);

private:
    StandardStreams m_streams;
    RawArguments m_raw;
    std::unique_ptr<QCoreApplication> m_app;
};

// A program of ours, as its main hands it to the frame.
struct Program
{
    const char *name;
    ProgramFrame::StopWaiting waiting;
    std::function<void(QCommandLineParser &)> describeOptions;
    // The work, once the command line is read.
    std::function<int(const QCommandLineParser &, const ProgramFrame &)> work;
    ProgramFrame::ApplicationMaker makeApplication = {};
};

// All that main does: the frame set up, the command line read and the work run inside the
// catch at the top.
int runProgram(int &argc, char **argv, const Program &program);
