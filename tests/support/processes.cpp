/*
 * Runs the project's programs as child processes for the tests. The simulator, the tap and the
 * tool each have a class whose constructor starts the program and waits a limited time, and whose
 * destructor stops it; the command-line program is run to its end by runCli(). Output is gathered
 * whenever a method waits on the process, and the log and message methods return all of it so far.
 * ScratchRuntime and virtualPortPath() prepare the folders for virtual ports, changing this
 * process's environment for programs started later.
 */
#include "processes.h"

#include "discovery/portnames.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Asks first and kills after three seconds, so a stubborn program holds up a destructor for about
// four seconds at most.
void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000))
        process.kill();
    process.waitForFinished(1000);
}

} // namespace

SimProcess::SimProcess(const QString &linkPath, const QStringList &options, const Launch &launch)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setProcessEnvironment(launch.env);
    // The first entry becomes the program and the rest its arguments: with a prefix of setpriv and
    // its options, setpriv is started and the simulator's path is one of its arguments. start()
    // takes the list by reference and so sees it without the entry that takeFirst() removed.
    QStringList arguments = launch.prefix;
    arguments << (launch.programDir.isEmpty()
                      ? simBinary()
                      : launch.programDir + QStringLiteral("/protokoll-sim"));
    if (!launch.defaultLink)
        arguments << "--link" << linkPath;
    arguments << options;
    m_process.start(arguments.takeFirst(), arguments);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000 && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        m_log += QString::fromUtf8(m_process.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // Both signs are needed: the program has said it is serving, and linkPath leads to
        // something that exists, since QFile::exists() follows links. With defaultLink the program
        // is not told the path, but it is still the one waited for here.
        if (!m_log.filter("serving").isEmpty() && QFile::exists(linkPath)) {
            m_started = true;
            return;
        }
    }
}

SimProcess::~SimProcess()
{
    stop();
}

void SimProcess::stop()
{
    stopProcess(m_process);
}

QStringList SimProcess::log()
{
    m_process.waitForReadyRead(50);
    m_log += QString::fromUtf8(m_process.readAll()).split(u'\n', Qt::SkipEmptyParts);
    return m_log;
}

QStringList SimProcess::telegrams()
{
    // Keeps what follows the arrow: a line ending in "<- ABCD" gives "ABCD".
    static const QRegularExpression received(QStringLiteral("<- (.*)$"));
    QStringList found;
    for (const QString &line : log()) {
        const auto match = received.match(line);
        if (match.hasMatch())
            found << match.captured(1);
    }
    return found;
}

ToolProcess::ToolProcess(const Launch &launch)
{
    // Works on a copy of the launch environment, and the values inserted here replace any of the
    // same name in it.
    QProcessEnvironment env = launch.env;
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_PLUGIN_PATH", launch.programDir.isEmpty()
                                     ? driverPluginPath()
                                     : launch.programDir + QStringLiteral("/plugins"));
    env.insert("QT_QPA_GENERIC_PLUGINS", "protokolldriver");
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (launch.inChild)
        m_process.setChildProcessModifier(launch.inChild);
    QStringList arguments = launch.prefix;
    arguments << (launch.programDir.isEmpty()
                      ? toolBinary()
                      : launch.programDir + QStringLiteral("/protokoll-test"));
    m_process.start(arguments.takeFirst(), arguments);
    m_process.waitForStarted(5000);
}

ToolProcess::~ToolProcess()
{
    stopProcess(m_process);
}

// Answers are matched to commands by order alone, so one still unread from an earlier send() is
// returned first. What follows the first line break stays in m_buffer for the next call.
QString ToolProcess::command(const QString &line, int timeoutMs)
{
    m_process.write(line.toUtf8() + '\n');
    QElapsedTimer clock;
    clock.start();
    while (!m_buffer.contains('\n') && clock.elapsed() < timeoutMs &&
           m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(50);
        m_buffer += m_process.readAll();
    }
    const qsizetype end = m_buffer.indexOf('\n');
    if (end < 0)
        return QStringLiteral("no answer");
    const QString answer = QString::fromUtf8(m_buffer.left(end));
    m_buffer.remove(0, end + 1);
    return answer;
}

QString ToolProcess::entryFor(const QString &linkPath)
{
    for (const QString &entry : command("entries").split(u'\t')) {
        // An entry reads name=tip, and the tip starts with the device path: "COM2=/dev/ttyV0 -
        // text" gives COM2 for /dev/ttyV0. Splitting at the first equals sign only leaves later
        // ones in the tip.
        const QString name = entry.section(u'=', 0, 0);
        const QString tip = entry.section(u'=', 1);
        if (tip.section(QStringLiteral(" - "), 0, 0) == linkPath)
            return name;
    }
    return {};
}

bool ToolProcess::waitForExit(int timeoutMs)
{
    return m_process.waitForFinished(timeoutMs);
}

bool ScratchRuntime::activate()
{
    if (!m_dir.isValid())
        return false;
    // Call this before making a Launch, which copies the environment when it is constructed. A
    // second call returns false, because mkdir() fails on the folder that is already there.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    return ::mkdir(QFile::encodeName(filePath(QStringLiteral("protokoll-test"))).constData(),
                   0700) == 0;
}

QString virtualPortPath(const char *tag)
{
    // The process id keeps runs apart: tag "a" in process 1234 gives ttyPTa1234.
    const QString name = QStringLiteral("ttyPT%1%2").arg(QLatin1String(tag)).arg(::getpid());
    if (::access("/dev", W_OK) == 0)
        return QStringLiteral("/dev/") + name;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // No session of a desktop: a private folder of this run stands in for it.
        QByteArray folder = QDir::temp().filePath("protokoll-runtime-XXXXXX").toLocal8Bit();
        // mkdtemp() fills in the Xs in place and makes the folder with mode 0700. The variable
        // stays set, so later calls use the same folder.
        if (::mkdtemp(folder.data()))
            qputenv("XDG_RUNTIME_DIR", folder);
    }
    const QString ports = userPortDir();
    ::mkdir(QFile::encodeName(ports).constData(), 0700);
    return QDir(ports).filePath(name);
}

QString toolBinary()
{
    return QStringLiteral(TOOL_BINARY);
}

QString simBinary()
{
    return QStringLiteral(SIM_BINARY);
}

QString cliBinary()
{
    return QStringLiteral(CLI_BINARY);
}

QString tapBinary()
{
    return QStringLiteral(TAP_BINARY);
}

TapProcess::TapProcess(const QStringList &arguments)
{
    m_process.setStandardOutputFile(m_scratch.filePath(QStringLiteral("stdout")));
    m_process.start(tapBinary(), arguments);
    QElapsedTimer clock;
    clock.start();
    // The first full line on standard error is the sign that it is up; an early exit or five
    // seconds end the wait.
    while (clock.elapsed() < 5000 && m_process.state() != QProcess::NotRunning &&
           !m_messages.contains(u'\n')) {
        m_process.waitForReadyRead(50);
        m_messages += QString::fromUtf8(m_process.readAllStandardError());
    }
    m_started = m_process.state() == QProcess::Running && m_messages.contains(u'\n');
}

TapProcess::~TapProcess()
{
    stopProcess(m_process);
}

QString TapProcess::messages()
{
    m_process.waitForReadyRead(20);
    m_messages += QString::fromUtf8(m_process.readAllStandardError());
    return m_messages;
}

QByteArray TapProcess::output() const
{
    QFile file(m_scratch.filePath(QStringLiteral("stdout")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int TapProcess::stop(int signal)
{
    // A program that has already ended gets no signal, and its own exit status is returned.
    if (m_process.state() == QProcess::NotRunning)
        return waitForExit(0);
    ::kill(pid_t(m_process.processId()), signal);
    return waitForExit(5000);
}

int TapProcess::waitForExit(int timeoutMs)
{
    // The state is checked first because waitForFinished() also returns false for a process that
    // is no longer running.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs))
        return -1;
    // Picks up the last words written before the end, so messages() still has them.
    m_messages += QString::fromUtf8(m_process.readAllStandardError());
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QString driverPluginPath()
{
    return QStringLiteral(DRIVER_PLUGIN_PATH);
}

CliRun runCli(const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(cliBinary(), arguments);
    // QProcess buffers both outputs during the wait, so a full pipe does not block the program.
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}
