// protokoll-sim: plays the measuring device on a serial line, for trying the tool without one.

#include "process/standardstreams.h"
#include "process/stopsignals.h"
#include "replytable.h"
#include "simline.h"
#include "simoptions.h"
#include "simulator.h"

#include "commandline/parseerror.h"
#include "commandline/printline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>

namespace {

int fail(const QString &why)
{
    printLine(stderr, QStringLiteral("protokoll-sim: ") + why);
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

} // namespace

int main(int argc, char *argv[])
{
    openClosedStandardStreams();
    StopSignals::install();
    StopSignals::blockOutsideWaits();
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("protokoll-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROTOKOLL_VERSION));

    QCommandLineParser parser;
    describeSimOptions(parser);
    // Wrong options exit with 2, as the manual page says, not with Qt's 1.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parseErrorOf(parser) + QStringLiteral("; see --help"));
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    const Expected<SimPlan, QString> plan = simPlanOf(parser);
    if (!plan)
        return fail(plan.error() + QStringLiteral("; see --help"));
    const bool realPort = !plan->devicePath.isEmpty();
    const ReplyTable &table = plan->table;
    const SimFaults &faults = plan->faults;
    const int lineRate = plan->lineRate;

    QString error;
    const QString readyFile = plan->readyFile;
    if (!readyFile.isEmpty() && !mayBeReadyFile(readyFile, &error)) {
        fail(QStringLiteral("cannot write the ready file %1: %2").arg(readyFile, error));
        return 1;
    }
    QString linkPath = plan->linkPath;
    if (!realPort && linkPath.isEmpty())
        linkPath = SimLine::defaultLinkPath(&error);
    if (!realPort && (linkPath.isEmpty() || !SimLine::prepareFolderOf(linkPath, &error)))
        return fail(error);
    auto line = realPort ? SimLine::openDevice(plan->devicePath, &error)
                         : SimLine::createVirtual(linkPath, &error);
    // A port that another program holds, or that cannot be opened, is protokoll-cli's 4.
    if (!line && realPort) {
        fail(error);
        return 4;
    }
    if (!line)
        return fail(error);

    QString serving = QStringLiteral("protokoll-sim: serving %1").arg(line->description());
    if (const QString note = line->servingNote(); !note.isEmpty())
        serving += QStringLiteral("; ") + note;
    const QString listedAs = line->comEntry();
    printLine(stdout, serving);
    // A script waits for the ready file: when it cannot be had, the device does not serve.
    if (!readyFile.isEmpty() && !writeReadyFile(readyFile, line->portPath(), listedAs, &error)) {
        fail(QStringLiteral("cannot write the ready file %1: %2; stopping").arg(readyFile, error));
        return 1;
    }

    Simulator simulator(*line, table, faults, lineRate,
                        [](const QString &text) { printLine(stdout, text); });
    simulator.setResyncPause(plan->resyncPauseMs);
    if (plan->recording)
        simulator.replay(*plan->recording);
    const int status = simulator.run(StopSignals::receivedFlag());
    if (const QString note = unwrittenOutputNote(); !note.isEmpty())
        printLine(stderr, QStringLiteral("protokoll-sim: ") + note);
    return status;
}
