// The window on a real X server, as under Xvfb or ssh -X: nothing it starts outlives it.

#include "support/firstmap.h"
#include "support/processes.h"
#include "support/qtprinters.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The programs whose environment names display: what was started for it.
QStringList programsFor(const QByteArray &display, const QStringList &names)
{
    QStringList found;
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/" + pid + "/comm");
        QFile environ("/proc/" + pid + "/environ");
        // /proc also lists entries that are no process, and a process can end between the listing
        // and the open, so whatever cannot be read is passed over.
        if (!comm.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromLocal8Bit(comm.readAll()).trimmed();
        // The environment is a run of NUL-ended entries; splitting it compares whole ones, so a
        // search for :9 does not also match DISPLAY=:97.
        if (names.contains(name) && environ.readAll().split('\0').contains("DISPLAY=" + display))
            found << name + " (pid " + pid + ")";
    }
    return found;
}

TEST(XSession, TheWindowWithoutASessionBusLeavesNoBusRunningWhenItEnds)
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
        QStandardPaths::findExecutable("dbus-launch").isEmpty())
        GTEST_SKIP() << "Xvfb and dbus-launch are needed (scripts/setup.sh --tests)";
    QProcess server;
    // With -displayfd 1 the server picks a free display number and writes it to standard output
    // once it is ready, so the read below also waits for the start.
    server.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    ASSERT_TRUE(server.waitForReadyRead(10000));
    const QByteArray display = ":" + server.readAllStandardOutput().trimmed();
    // Set before systemEnvironment() is called, so that the copy handed to the window carries this
    // display.
    qputenv("DISPLAY", display);

    QTemporaryDir runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"})
        env.remove(name);
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    const auto shown = timeToFirstMap(toolBinary(), env);
    EXPECT_TRUE(shown) << "the window never showed";
    // Looked up while the server still runs: a program tied to the display could end with it and
    // go unnoticed.
    EXPECT_EQ(programsFor(display, {"dbus-launch", "dbus-daemon"}), QStringList());

    qunsetenv("DISPLAY");
    server.terminate();
    server.waitForFinished(5000);
}

} // namespace
