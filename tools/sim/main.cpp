// protokoll-sim: plays the measuring device on a serial line, for trying the tool without one.

#include "process/stopsignals.h"
#include "replytable.h"
#include "virtualport/simline.h"
#include "simoptions.h"
#include "simulator.h"

#include "commandline/exitstatus.h"
#include "commandline/parseerror.h"
#include "commandline/printline.h"
#include "commandline/programframe.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>

namespace {

int fail(const QString &why, ExitStatus status = ExitStatus::UsageError)
{
    printLine(stderr, QStringLiteral("protokoll-sim: ") + why);
    return int(status);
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

// Serves the line the plan names until a stop signal, or until the line goes.
int serve(const SimPlan &plan)
{
    const bool realPort = !plan.devicePath.isEmpty();
    const ReplyTable &table = plan.table;
    const SimFaults &faults = plan.faults;
    const int lineRate = plan.lineRate;

    QString error;
    const QString readyFile = plan.readyFile;
    if (!readyFile.isEmpty() && !mayBeReadyFile(readyFile, &error)) {
        return fail(QStringLiteral("cannot write the ready file %1: %2").arg(readyFile, error),
                    ExitStatus::LineGone);
    }
    QString linkPath = plan.linkPath;
    if (!realPort && linkPath.isEmpty())
        linkPath = SimLine::defaultLinkPath(&error);
    if (!realPort && (linkPath.isEmpty() || !SimLine::prepareFolderOf(linkPath, &error)))
        return fail(error);
    auto line = realPort ? SimLine::openDevice(plan.devicePath, &error)
                         : SimLine::createVirtual(linkPath, &error);
    // A port that another program holds, or that cannot be opened, is protokoll-cli's 4.
    if (!line && realPort)
        return fail(error, ExitStatus::OpenFailure);
    if (!line)
        return fail(error);

    QString serving = QStringLiteral("protokoll-sim: serving %1").arg(line->description());
    if (const QString note = line->servingNote(); !note.isEmpty())
        serving += QStringLiteral("; ") + note;
    const QString listedAs = line->comEntry();
    printLine(stdout, serving);
    // A script waits for the ready file: when it cannot be had, the device does not serve.
    if (!readyFile.isEmpty() && !writeReadyFile(readyFile, line->portPath(), listedAs, &error)) {
        return fail(
            QStringLiteral("cannot write the ready file %1: %2; stopping").arg(readyFile, error),
            ExitStatus::LineGone);
    }

    Simulator simulator(*line, table, faults, lineRate,
                        [](const QString &text) { printLine(stdout, text); });
    simulator.setResyncPause(plan.resyncPauseMs);
    if (plan.recording)
        simulator.replay(*plan.recording);
    const int status = simulator.run(StopSignals::receivedFlag());
    if (const QString note = unwrittenOutputNote(); !note.isEmpty())
        printLine(stderr, QStringLiteral("protokoll-sim: ") + note);
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    ProgramFrame frame(argc, argv, "protokoll-sim", ProgramFrame::StopWaiting::InPpoll);
    QCommandLineParser parser;
    describeSimOptions(parser);
    if (const auto ended = frame.parse(parser))
        return *ended;
    return frame.run([&parser] {
        const Expected<SimPlan, QString> plan = simPlanOf(parser);
        return plan ? serve(*plan) : refuseCommandLine(plan.error());
    });
}
