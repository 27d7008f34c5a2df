#pragma once

// protokoll-cli run as a user runs it: against the simulated device on a virtual port in a
// scratch runtime folder, or on a pseudo-terminal of the test's own, with no display at all.

#include "cli/readingtext.h"
#include "common/exitstatus.h"
#include "records/csvrecords.h"
#include "records/exchangelog.h"

#include "support/buttontable.h"
#include "support/csvrows.h"
#include "support/lineleftovers.h"
#include "support/processes.h"
#include "support/pseudoterminal.h"
#include "support/qtprinters.h"
#include "support/spreadsheets.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// protokoll-cli against the simulated device on a virtual port in a scratch runtime folder,
// with no display at all.
struct CommandLine : ::testing::Test
{
    ScratchRuntime runtime;
    QString link = runtime.portPath();
    std::unique_ptr<SimProcess> sim;

    void SetUp() override { ASSERT_TRUE(runtime.activate()); }

    void startSim(const QStringList &options = {})
    {
        sim.reset(); // the one before lets go of the link first
        sim = std::make_unique<SimProcess>(link, options);
        ASSERT_TRUE(sim->started());
    }

    CliRun cli(const QStringList &arguments,
               QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
    {
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        return runCli(arguments, env);
    }
};

// protokoll-cli on a pseudo-terminal of the test's own, whose device side hears everything
// and answers nothing: no simulated device stands by to heal what the program leaves behind.
struct CommandLineOnOwnLine : CommandLine
{
    PseudoTerminal device;

    // Reads the telegrams the device has heard, until it has at least count of them.
    QByteArray hear(qsizetype count, QByteArray heard = {})
    {
        QElapsedTimer clock;
        clock.start();
        while (heard.size() < 4 * count && clock.elapsed() < 20000)
            heard += device.receive(50, 10);
        return heard;
    }

    // A press on the line once more: it is not refused, and silence is what it hears.
    void expectTheNextPressRuns()
    {
        const CliRun next = cli({"--port", device.portPath(), "--press", "Btn_12"});
        EXPECT_EQ(next.status, 1) << next.err.toStdString();
        EXPECT_EQ(next.out, QString("???\n"));
        EXPECT_EQ(device.receive(), QByteArray("FR12"));
    }
};
