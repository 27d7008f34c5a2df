// protokoll-sim: plays the measuring device on a serial line, for trying the tool without one.

#include "process/stopsignals.h"
#include "replytable.h"
#include "servedline/simline.h"
#include "simoptions.h"
#include "simulator.h"

#include "commandline/parseerror.h"
#include "commandline/programframe.h"
#include "common/exitstatus.h"
#include "common/failure.h"
#include "common/printline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>

namespace {

// The file is replaced by a rename, which would put a plain file in the place of a device, a
// FIFO or a socket of that name: only a regular file, or none yet, is a ready file.
Expected<void, QString> mayBeReadyFile(const QString &path)
{
    struct stat st
    {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    return Unexpected{QStringLiteral("it exists and is not a regular file; it is left alone")};
}

// Written whole or not at all, so that a script waiting for the file never reads half of it.
Expected<void, QString> writeReadyFile(const QString &path, const QString &port, const QString &com)
{
    if (auto may = mayBeReadyFile(path); !may)
        return may;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Unexpected{file.errorString()};
    file.write(QStringLiteral("port=%1\ncom=%2\n").arg(port, com).toUtf8());
    if (!file.commit())
        return Unexpected{file.errorString()};
    return {};
}

// The ready file could not be had: the device does not serve, as a script waits for it.
int readyFileFailed(const QString &path, const QString &why)
{
    return endWith(Failure(ExitStatus::LineGone,
                           QStringLiteral("cannot write the ready file %1: %2").arg(path, why)));
}

// Serves the line the plan names until a stop signal, or until the line goes.
int serve(const SimPlan &plan)
{
    const bool realPort = !plan.devicePath.isEmpty();
    const ReplyTable &table = plan.table;
    const SimFaults &faults = plan.faults;
    const int lineRate = plan.lineRate;

    const QString readyFile = plan.readyFile;
    if (!readyFile.isEmpty()) {
        if (const auto may = mayBeReadyFile(readyFile); !may)
            return readyFileFailed(readyFile, may.error());
    }
    // A port that another program holds, or that cannot be opened, is protokoll-cli's 4.
    auto opened =
        realPort ? SimLine::openDevice(plan.devicePath) : SimLine::virtualPortAt(plan.linkPath);
    if (!opened)
        return endWith(opened.error());
    const std::unique_ptr<SimLine> &line = *opened;

    QString serving = inProgramsName(QStringLiteral("serving %1").arg(line->description()));
    if (const QString note = line->servingNote(); !note.isEmpty())
        serving += QStringLiteral("; ") + note;
    const QString listedAs = line->comEntry();
    printLine(stdout, serving);
    // A script waits for the ready file: when it cannot be had, the device does not serve.
    if (!readyFile.isEmpty()) {
        if (const auto written = writeReadyFile(readyFile, line->portPath(), listedAs); !written)
            return readyFileFailed(readyFile, written.error() + QStringLiteral("; stopping"));
    }

    Simulator simulator(*line, table, faults, lineRate,
                        [](const QString &text) { printLine(stdout, text); });
    simulator.setResyncPause(plan.resyncPauseMs);
    if (plan.recording)
        simulator.replay(*plan.recording);
    const int status = simulator.run(StopSignals::receivedFlag());
    if (const QString note = unwrittenOutputNote(); !note.isEmpty())
        printNote(note);
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    return runProgram(argc, argv,
                      {"protokoll-sim", ProgramFrame::StopWaiting::InPpoll, describeSimOptions,
                       [](const QCommandLineParser &parser, const ProgramFrame &) {
                           const Expected<SimPlan, QString> plan = simPlanOf(parser);
                           return plan ? serve(*plan)
                                       : refusePlan(plan.error(),
                                                    QStringLiteral("the line was served"),
                                                    [](int) { return int(ExitStatus::Stopped); });
                       }});
}
