#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// How a program of the tests starts: the command put before it (setpriv, to run it as another
// user), its environment, and for the simulated device whether it picks its link itself.
struct Launch
{
    QStringList prefix;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    bool defaultLink = false;
    // Where the programs and the test driver are taken from, for a user who may not reach the
    // build folder; empty: the build folder.
    QString programDir;
    // Runs in the child before exec: what a parent leaves a program (a signal mask, say).
    std::function<void()> inChild;
};

// The simulated device as its own process, serving a virtual port at linkPath.
class SimProcess
{
public:
    SimProcess(const QString &linkPath, const QStringList &options = {}, const Launch &launch = {});
    ~SimProcess();

    bool started() const { return m_started; }
    // Every line it printed so far.
    QStringList log();
    // The telegrams it received, in order.
    QStringList telegrams();
    void stop();
    qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
    QStringList m_log;
    bool m_started = false;
};

// protokoll-tap as its own process, started with arguments; it has started once it said what
// it watches.
class TapProcess
{
public:
    explicit TapProcess(const QStringList &arguments);
    ~TapProcess();

    bool started() const { return m_started; }
    // What it wrote to standard error so far.
    QString messages();
    // Sends signal and returns the exit status; -1 when it did not end by itself in time or
    // a signal ended it.
    int stop(int signal);
    // The exit status once it ended by itself within timeoutMs; -1 otherwise.
    int waitForExit(int timeoutMs);
    // What it wrote to standard output so far, which goes to a file: a pipe nobody reads
    // would hold it up.
    QByteArray output() const;
    qint64 processId() const { return m_process.processId(); }

private:
    QTemporaryDir m_scratch;
    QProcess m_process;
    QString m_messages;
    bool m_started = false;
};

// The real protokoll-test, offscreen, with the test driver loaded into it.
class ToolProcess
{
public:
    explicit ToolProcess(const Launch &launch = {});
    ~ToolProcess();

    // Sends driver commands without waiting for their answers.
    void send(const QByteArray &commands)
    {
        m_process.write(commands);
        m_process.waitForBytesWritten(1000);
    }
    // Sends one driver command and returns its one-line answer.
    QString command(const QString &line, int timeoutMs = 10000);
    // The port group's entry whose device is linkPath ("COM2"); empty when there is none.
    QString entryFor(const QString &linkPath);
    bool waitForExit(int timeoutMs);
    int exitCode() const { return m_process.exitCode(); }
    // False when a signal ended it.
    bool exitedNormally() const { return m_process.exitStatus() == QProcess::NormalExit; }
    qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
    QByteArray m_buffer;
};

// A runtime folder of the test's own, with the user's port folder in it (mode 0700), named in
// XDG_RUNTIME_DIR for this process and every program it starts from then on.
class ScratchRuntime
{
public:
    // False when the folders cannot be made.
    bool activate();
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // Where the simulated device's virtual port goes, so that the tool lists it.
    QString portPath() const { return filePath(QStringLiteral("protokoll-test/ttyV0")); }

private:
    QTemporaryDir m_dir;
};

// A path for a virtual port of this run where the tool looks for them: in /dev where this user
// may write there, else in the user's port folder of the runtime folder.
QString virtualPortPath(const char *tag);

// Where the programs and the test driver were built.
QString toolBinary();
QString simBinary();
QString cliBinary();
QString tapBinary();

// How a run of protokoll-cli ended: its exit status (-1 where a signal ended it or it did not
// end within a minute) and what it printed.
struct CliRun
{
    int status = -1;
    QString out;
    QString err;
};
CliRun runCli(const QStringList &arguments,
              const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
QString driverPluginPath();
