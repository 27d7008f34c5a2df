// Measures the tool against the simulated device on a virtual port, with the real window
// offscreen: the exchange, its wait, how soon the emptied line shows, the start-up, and how
// all of that grows with 96 ports and a 4 KiB answer. Prints medians of several runs.
//
//   protokoll-bench [exchanges [cli-presses]]   default 300 and 1000
//   protokoll-bench startup            only the start-up beside the same widgets, under X11

#include "discovery/portnames.h"
#include "exchange/delay.h"
#include "exchange/exchange.h"
#include "exchange/resultrecorder.h"
#include "link/tcomport.h"
#include "window/errordisplay.h"
#include "window/unit1.h"

#include "support/firstmap.h"
#include "support/processes.h"
#include "support/processstate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <random>
#include <sched.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

struct Stats
{
    double median, p95, max;
};

Stats statsOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[size_t(q * double(values.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.95), values.back()};
}

void printRow(const char *what, const Stats &s, const char *limit)
{
    std::printf("| %-50s | %9.2f | %9.2f | %9.2f | %-28s |\n", what, s.median, s.p95, s.max, limit);
}

// Ten bits a byte at 9600 bit/s.
constexpr double kByteMs = 10 * 1000.0 / 9600;

// How well the simulated device keeps the line's time: a 1000-byte answer read from the tool's
// side of its virtual port, each byte against the first byte plus k byte times (in us), and
// the first against the line's own schedule from the written telegram (4 + 1 byte times).
struct Pacing
{
    std::vector<double> errorUs;
    double firstLateUs = 0;
};

Pacing measurePacing()
{
    Pacing pacing;
    const QString link = virtualPortPath("benchpace");
    SimProcess sim(link, {"--reply", "FR11=" + QString(1000, u'p')});
    const int fd = ::open(link.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios raw{};
    if (!sim.started() || fd < 0 || ::tcgetattr(fd, &raw) != 0)
        return pacing;
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    QElapsedTimer clock;
    clock.start();
    [[maybe_unused]] const ssize_t sent = ::write(fd, "FR11", 4);
    ::tcdrain(fd);
    const qint64 written = clock.nsecsElapsed();
    std::vector<qint64> times;
    pollfd pfd{fd, POLLIN, 0};
    while (times.size() < 1000 && ::poll(&pfd, 1, 3000) > 0) {
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        const qint64 now = clock.nsecsElapsed();
        for (ssize_t i = 0; i < n; ++i)
            times.push_back(now);
    }
    ::close(fd);
    if (times.empty())
        return pacing;
    for (size_t k = 0; k < times.size(); ++k)
        pacing.errorUs.push_back(double(times[k] - times[0]) / 1e3 - double(k) * kByteMs * 1e3);
    pacing.firstLateUs = double(times[0] - written) / 1e3 - 5 * kByteMs * 1e3;
    return pacing;
}

struct NoBox : ErrorDisplay
{
    void showError(const QString &message, const QString &) override
    {
        std::fprintf(stderr, "protokoll-bench: unexpected error: %s\n", qPrintable(message));
    }
};

// Records when the result line paints while it is empty.
struct PaintWatch : QObject
{
    QLabel *panel = nullptr;
    QElapsedTimer *clock = nullptr;
    qint64 emptyPaintNs = -1;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == panel && event->type() == QEvent::Paint && panel->text().isEmpty() &&
            emptyPaintNs < 0)
            emptyPaintNs = clock->nsecsElapsed();
        return false;
    }
};

// Start-up of the real program: from starting the process to the window's first paint.
struct StartUp
{
    double ms;
    long residentKiB;
    int ports;
};

StartUp measureStartUp()
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_PLUGIN_PATH", driverPluginPath());
    env.insert("QT_QPA_GENERIC_PLUGINS", "protokolldriver");
    env.insert("PROTOKOLL_DRIVER_ANNOUNCE_PAINT", "1");
    tool.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    tool.start(toolBinary(), {});
    QByteArray out;
    while (!out.contains('\n') && clock.elapsed() < 10000 && tool.waitForReadyRead(10000))
        out += tool.readAll();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    const QByteArray line = out.left(out.indexOf('\n'));
    out.remove(0, line.size() + 1);
    tool.write("entries\nclose\n");
    while (out.count('\n') < 2 && tool.waitForReadyRead(5000))
        out += tool.readAll();
    if (!tool.waitForFinished(5000))
        tool.kill();
    if (!line.startsWith("painted "))
        return {-1, -1, 0};
    const int ports = int(out.left(out.indexOf('\n')).count('\t')) + 1;
    return {ms, line.mid(8).toLong(), ports};
}

// protokoll-cli pressing one button many times in one run, looked at from outside every
// half second: whether its memory and descriptors stay flat.
struct CliSample
{
    long residentKiB;
    int descriptors;
};

struct CliPresses
{
    int exitCode = -1;
    std::vector<CliSample> samples;
};

CliPresses runCliPresses(const QString &link, int presses)
{
    QStringList arguments{"--port", link};
    for (int i = 0; i < presses; ++i)
        arguments << "--press"
                  << "Btn_11";
    QProcess cli;
    cli.setStandardOutputFile(QProcess::nullDevice());
    cli.start(cliBinary(), arguments);
    CliPresses run;
    if (!cli.waitForStarted())
        return run;
    const QString pid = QString::number(cli.processId());
    while (!cli.waitForFinished(500)) {
        const long kib = residentKiB(pid);
        const int fds = openDescriptorCount(pid);
        // The last look may catch the program on its way out.
        if (kib > 0 && fds > 0)
            run.samples.push_back({kib, fds});
    }
    run.exitCode = cli.exitCode();
    return run;
}

// protokoll-cli as a user runs it: how far apart its presses start within one run (from the
// elapsed_s column of its log), and how long one press and --version alone take from exec to
// exit.
struct CliTiming
{
    std::vector<double> pressInRunMs, oneShotMs, oneShotByNameMs, versionMs;
};

double wallMs(const QStringList &arguments)
{
    QElapsedTimer clock;
    clock.start();
    QProcess cli;
    cli.setStandardOutputFile(QProcess::nullDevice());
    cli.start(cliBinary(), arguments);
    cli.waitForFinished(30000);
    return double(clock.nsecsElapsed()) / 1e6;
}

CliTiming measureCliTiming(const QString &link)
{
    CliTiming timing;
    // The log's elapsed_s has millisecond steps, so each run gives the mean spacing of its
    // presses, first to last, to a twentieth of a millisecond.
    constexpr int kPresses = 21;
    for (int runs = 0; runs < 7; ++runs) {
        QProcess run;
        run.start(cliBinary(), {"--port", link, "-b", "FR11", "--count", QString::number(kPresses),
                                "--log", "-"});
        run.waitForFinished(60000);
        std::vector<double> elapsedMs;
        for (const QByteArray &line : run.readAllStandardOutput().split('\n').mid(1)) {
            const QList<QByteArray> fields = line.split(',');
            if (fields.size() >= 3)
                elapsedMs.push_back(fields[2].toDouble() * 1000);
        }
        if (elapsedMs.size() == kPresses)
            timing.pressInRunMs.push_back((elapsedMs.back() - elapsedMs.front()) / (kPresses - 1));
    }
    // By its COM name the port list has to be read first.
    QString comName;
    for (const PortEntry &entry : systemPorts()) {
        if (entry.devicePath == link)
            comName = entry.name;
    }
    for (int i = 0; i < 15; ++i) {
        timing.versionMs.push_back(wallMs({"--version"}));
        timing.oneShotMs.push_back(wallMs({"--port", link, "-b", "FR11"}));
        if (!comName.isEmpty())
            timing.oneShotByNameMs.push_back(wallMs({"--port", comName, "-b", "FR11"}));
    }
    return timing;
}

// Extra virtual ports, so the port group has 96 entries.
struct ManyPorts
{
    std::vector<int> fds;
    QStringList links;
    explicit ManyPorts(int count)
    {
        for (int i = 0; i < count; ++i) {
            int master = -1, slave = -1;
            char name[256] = {};
            if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
                break;
            fds.push_back(master);
            fds.push_back(slave);
            const QString link =
                virtualPortPath("bench") + QStringLiteral("x%1").arg(i, 2, 10, QChar(u'0'));
            if (::symlink(name, link.toLocal8Bit().constData()) == 0)
                links << link;
        }
    }
    ~ManyPorts()
    {
        for (const QString &link : links)
            ::unlink(link.toLocal8Bit().constData());
        for (int fd : fds)
            ::close(fd);
    }
};

// Start-up as a user sees it: the tool and the same widgets without its code in turns, each
// from its spawn to its window on the X server, so that a busy machine slows both alike.
// The processors of a virtual machine need not be alike: the host may run some at half the
// speed of others, and which ones changes over a run. A pair starts both its programs on one
// processor, each pair on the next, so that every ratio compares like with like; the
// benchmark itself stays free to run anywhere.
int processorForTurn(int turn)
{
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2)
        return -1;
    int wanted = turn % CPU_COUNT(&allowed);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed) && wanted-- == 0)
            return cpu;
    }
    return -1;
}

struct X11StartUp
{
    std::vector<double> toolMs, bareMs, ratio, toolMiB, bareMiB, memRatio;
};

X11StartUp measureX11StartUp()
{
    X11StartUp x;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return x;
    QProcessEnvironment onX = QProcessEnvironment::systemEnvironment();
    onX.remove("QT_QPA_PLATFORM");
    QStringList ports;
    for (const PortEntry &port : systemPorts())
        ports.append(port.name);
    onX.insert(QStringLiteral("PROTOKOLL_BENCH_PORTS"), ports.join(u','));
    // Without a session bus, the yardstick's D-Bus library would launch one (the tool tells it
    // not to): both start where there is none to launch.
    if (onX.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).isEmpty())
        onX.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    // The display's connection alone varies by tens of milliseconds from one start to the next:
    // 41 pairs make the median ratio steady to about 0.01.
    for (int i = 0; i < 41; ++i) {
        const bool toolFirst = i % 2 == 0;
        const int processor = processorForTurn(i);
        std::optional<StartSample> tool, bare;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == toolFirst)
                tool = timeToFirstMap(toolBinary(), onX, processor);
            else
                bare = timeToFirstMap(QStringLiteral(SAME_WIDGETS_BINARY), onX, processor);
        }
        if (!tool || !bare)
            continue;
        x.toolMs.push_back(tool->ms);
        x.bareMs.push_back(bare->ms);
        x.ratio.push_back(tool->ms / bare->ms);
        x.toolMiB.push_back(tool->residentMiB);
        x.bareMiB.push_back(bare->residentMiB);
        x.memRatio.push_back(tool->residentMiB / bare->residentMiB);
    }
    return x;
}

void printX11Rows(const X11StartUp &x)
{
    if (x.toolMs.empty()) {
        std::fprintf(stderr, "protokoll-bench: no DISPLAY; the X11 start-up rows are left out\n");
        return;
    }
    printRow("X11: spawn to window on screen, tool (ms)", statsOf(x.toolMs), "");
    printRow("X11: spawn to window on screen, same widgets (ms)", statsOf(x.bareMs), "");
    printRow("X11: start-up, tool / same widgets, per pair", statsOf(x.ratio), "target 1.03");
    printRow("X11: resident memory then, tool (MiB)", statsOf(x.toolMiB), "");
    printRow("X11: resident memory then, same widgets (MiB)", statsOf(x.bareMiB), "");
    printRow("X11: resident memory, tool / same widgets, per pair", statsOf(x.memRatio),
             "target 1.02");
}

void printHeader()
{
    std::printf("| %-50s | %9s | %9s | %9s | %-28s |\n", "measurement", "median", "p95", "max",
                "limit");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(52, '-').c_str(), std::string(11, '-').c_str(),
                std::string(11, '-').c_str(), std::string(11, '-').c_str(),
                std::string(30, '-').c_str());
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1 && QByteArrayView(argv[1]) == "startup") {
        printHeader();
        printX11Rows(measureX11StartUp());
        return 0;
    }
    const int exchanges = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    const int cliPresses = argc > 2 ? std::max(10, std::atoi(argv[2])) : 1000;

    const QString link = virtualPortPath("bench");
    SimProcess sim(link);
    const QString bigLink = virtualPortPath("bench4k");
    const QByteArray big(4096, 'A');
    // A line at 9600 bit/s carries some 90 bytes in the wait; this one is as fast as the pty.
    SimProcess bigSim(bigLink, {"--line-rate", "0", "--reply", "FR11=" + QString::fromLatin1(big)});
    if (!sim.started() || !bigSim.started()) {
        std::fprintf(stderr, "protokoll-bench: the simulated device did not start\n");
        return 1;
    }

    TForm1 window({{"COM1", link, "virtual port"}, {"COM2", bigLink, "virtual port"}},
                  std::make_unique<NoBox>());
    window.show();
    // The controls as a user's tools find them, by their object names.
    auto *const temperature = window.findChild<QAbstractButton *>(QStringLiteral("Btn_11"));
    auto *const panel = window.findChild<QLabel *>(QStringLiteral("Panel1"));
    QElapsedTimer clock;
    clock.start();
    PaintWatch paints;
    paints.panel = panel;
    paints.clock = &clock;
    paints.panel->installEventFilter(&paints);

    std::vector<double> exchangeMs, repaintMs;
    int wrong = 0;
    // The wait counts whole milliseconds of the system's tick, so it lasts 100 to 101 ms by where
    // in a millisecond it starts. Clicks back to back would all start at the same place, one
    // that the exchange's own cost decides; an operator's click comes at any moment.
    std::mt19937 moments(20261217);
    std::uniform_int_distribution<int> intoTheTickUs(0, 999);
    for (int i = 0; i < exchanges; ++i) {
        QApplication::processEvents();
        const quint32 tick = GetTickCount();
        while (GetTickCount() == tick) {
        }
        const qint64 due = clock.nsecsElapsed() + qint64(intoTheTickUs(moments)) * 1000;
        while (clock.nsecsElapsed() < due) {
        }
        paints.emptyPaintNs = -1;
        const qint64 t0 = clock.nsecsElapsed();
        temperature->click();
        const qint64 t1 = clock.nsecsElapsed();
        exchangeMs.push_back(double(t1 - t0) / 1e6);
        if (paints.emptyPaintNs >= 0)
            repaintMs.push_back(double(paints.emptyPaintNs - t0) / 1e6);
        wrong += panel->text() != QLatin1String("+021.47 [7]");
    }

    // The wait alone, with the window up: how far past 100 ms it ends, and its longest gap
    // between two passes through the event loop.
    std::vector<double> overshootUs, gapUs;
    for (int i = 0; i < exchanges; ++i) {
        QElapsedTimer wait;
        qint64 last = 0, longest = 0;
        wait.start();
        Delay(100, {GetTickCount, [&] {
                        const qint64 now = wait.nsecsElapsed();
                        longest = std::max(longest, now - last);
                        last = now;
                        PumpMessages();
                    }});
        overshootUs.push_back(double(wait.nsecsElapsed()) / 1e3 - 100000.0);
        gapUs.push_back(double(longest) / 1e3);
    }

    // A 4 KiB answer: the whole exchange, then painting the long line.
    window.findChild<QAbstractButton *>(QStringLiteral("COM2"))->click();
    std::vector<double> bigExchangeMs, bigPaintMs;
    for (int i = 0; i < 30; ++i) {
        const qint64 t0 = clock.nsecsElapsed();
        temperature->click();
        const qint64 t1 = clock.nsecsElapsed();
        panel->repaint();
        const qint64 t2 = clock.nsecsElapsed();
        bigExchangeMs.push_back(double(t1 - t0) / 1e6);
        bigPaintMs.push_back(double(t2 - t1) / 1e6);
        wrong += !panel->text().endsWith(QLatin1String(" [4096]"));
    }

    // Reply times against the device's own schedule, counted from when it heard the telegram's
    // last bit: it answers 40 ms later with three bytes, then the other four 30 ms later, each
    // byte done a byte time after the one before.
    std::vector<double> firstLateMs, lastLateMs;
    {
        const QString timedLink = virtualPortPath("benchtimed");
        SimProcess timedSim(timedLink, {"--delay", "40", "--split", "--split-gap", "30"});
        TComPort port({{"COM1", timedLink, "virtual port"}});
        ResultRecorder recorder;
        Exchange exchange(port, recorder);
        for (int i = 0; timedSim.started() && i < 100; ++i) {
            exchange.quantityRequest(QStringLiteral("Btn_11"));
            const ReplyTiming &t = recorder.line().timing();
            if (!t.firstByteMs || !t.lastByteMs) {
                ++wrong;
                continue;
            }
            firstLateMs.push_back(*t.firstByteMs - (40.0 + kByteMs));
            lastLateMs.push_back(*t.lastByteMs - (70.0 + 4 * kByteMs));
        }
    }

    const CliPresses cli = runCliPresses(link, cliPresses);
    const CliTiming cliTiming = measureCliTiming(link);
    const Pacing pacing = measurePacing();

    std::vector<double> startMs, startKiB, startManyMs, startManyKiB;
    int fewPorts = 0, manyPorts = 0;
    for (int i = 0; i < 7; ++i) {
        const StartUp s = measureStartUp();
        startMs.push_back(s.ms);
        startKiB.push_back(double(s.residentKiB) / 1024.0);
        fewPorts = s.ports;
    }
    {
        ManyPorts many(96);
        for (int i = 0; i < 7; ++i) {
            const StartUp s = measureStartUp();
            startManyMs.push_back(s.ms);
            startManyKiB.push_back(double(s.residentKiB) / 1024.0);
            manyPorts = s.ports;
        }
    }

    const X11StartUp x11 = measureX11StartUp();

    printHeader();
    printRow("exchange, click to result line (ms)", statsOf(exchangeMs), "101 + 4.2 on a UART");
    if (!cliTiming.pressInRunMs.empty()) {
        printRow("protokoll-cli, press to press in a run (ms)", statsOf(cliTiming.pressInRunMs),
                 "the window's + 0.3");
        printRow("protokoll-cli, one press, exec to exit (ms)", statsOf(cliTiming.oneShotMs),
                 "--version + exchange + 2");
        if (!cliTiming.oneShotByNameMs.empty())
            printRow("protokoll-cli, the same by COM name (ms)", statsOf(cliTiming.oneShotByNameMs),
                     "");
        printRow("protokoll-cli --version, exec to exit (ms)", statsOf(cliTiming.versionMs), "");
    }
    printRow("wait, end past 100 ms (us)", statsOf(overshootUs), "tick past 100: 1000 + a gap");
    printRow("wait, longest gap between event pumps (us)", statsOf(gapUs), "");
    if (!repaintMs.empty())
        printRow("click to repaint of the emptied line (ms)", statsOf(repaintMs),
                 "one frame, 16.7");
    const QByteArray few = QByteArray::number(fewPorts);
    printRow(("start-up to first paint, " + few + " ports (ms)").constData(), statsOf(startMs), "");
    printRow(("resident memory at first paint, " + few + " ports (MiB)").constData(),
             statsOf(startKiB), "");
    const QByteArray many = QByteArray::number(manyPorts);
    printRow(("start-up with " + many + " ports (ms)").constData(), statsOf(startManyMs), "");
    printRow(("resident memory with " + many + " ports (MiB)").constData(), statsOf(startManyKiB),
             "");
    printX11Rows(x11);
    printRow("4 KiB answer, click to result line (ms)", statsOf(bigExchangeMs),
             "101 + 4.2 on a UART");
    printRow("4 KiB answer, painting the line (ms)", statsOf(bigPaintMs), "one frame, 16.7");
    if (!firstLateMs.empty()) {
        printRow("reply time, first byte past its line time, 41.0 (ms)", statsOf(firstLateMs), "");
        printRow("reply time, last byte past its line time, 74.2 (ms)", statsOf(lastLateMs), "");
    }
    if (!pacing.errorUs.empty()) {
        printRow("device pacing, byte k off first + k byte times (us)", statsOf(pacing.errorUs),
                 "1000 bytes");
        std::vector<double> magnitude;
        for (double e : pacing.errorUs)
            magnitude.push_back(std::abs(e));
        printRow("device pacing, the same, magnitude (us)", statsOf(magnitude), "");
        std::printf("device pacing: %zu bytes read; first byte %.1f us past its line time\n",
                    pacing.errorUs.size(), pacing.firstLateUs);
    }
    std::printf(
        "\n%d exchanges (+30 with 4 KiB, +100 timed), %d with a wrong result line; repaint seen "
        "in %zu\n",
        exchanges, wrong, repaintMs.size());
    if (cli.samples.size() >= 2) {
        // Ten seconds in, everything that is made once has been made.
        const CliSample &early = cli.samples[std::min<size_t>(20, cli.samples.size() - 1)];
        std::printf("protokoll-cli, %d presses in one run (exit %d): resident %ld KiB after "
                    "10 s, %ld KiB at the end; %d descriptors then, %d at the end\n",
                    cliPresses, cli.exitCode, early.residentKiB, cli.samples.back().residentKiB,
                    early.descriptors, cli.samples.back().descriptors);
    }
    return wrong == 0 ? 0 : 1;
}
