// A line another machine serves, on loopback, side by side in one run: the open (connection and
// the line's set-up) and the last byte of an answer against the same exchange on a local line,
// through ser2net tuned as docs/network.md advises (tcp(nodelay=true), chardelay: false) and with
// its defaults, over RFC 2217 and raw TCP. Every exchange is a fresh connection, as every press
// opens the line afresh; a stall is an answer whose last byte came 20 ms or more after the
// local line's median.
//   netbench [exchanges]      per form; default 150

#include "exchange/commandbuttons.h"
#include "exchange/exchange.h"
#include "exchange/resultrecorder.h"
#include "link/tcomport.h"
#include "network/networkport.h"
#include "percentile.h"

#include "support/processes.h"
#include "support/ser2net.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

struct Form
{
    const char *name;
    std::unique_ptr<ExchangePort> port;
    NetworkPort *network = nullptr; // to time its open alone
    std::vector<double> openMs;
    std::vector<double> lastByteMs;
    int failed = 0;
};

// pyserial's RFC 2217 client, as a user would take it instead: open, the telegram, the
// wait, the read and the close, each timed in the script, one press a line of output. It
// waits for a DTR confirmation a pseudo-terminal's server never sends unless told not to.
const char kPyserialPress[] = R"(
import sys, time, serial
url, rounds = sys.argv[1], int(sys.argv[2])
for _ in range(rounds):
    t0 = time.perf_counter()
    line = serial.serial_for_url(url, 9600, timeout=0)
    t1 = time.perf_counter()
    line.reset_input_buffer()
    line.write(b"FR11")
    time.sleep(0.1)
    line.read(64)
    t2 = time.perf_counter()
    line.close()
    t3 = time.perf_counter()
    print("%.3f %.3f %.3f" % ((t1 - t0) * 1e3, (t3 - t2) * 1e3, (t3 - t0) * 1e3))
)";

double msSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

// A one-shot press, protokoll-cli started for one button and ended, on each line in turn, and
// beside it pyserial's client for the same press.
void oneShotPresses(const QString &local, const QString &tunedUrl, const QString &defaultsUrl,
                    int rounds)
{
    struct Shot
    {
        const char *name;
        QString port;
        std::vector<double> ms;
        int failed = 0;
    } shots[] = {{"local line", local, {}, 0},
                 {"rfc2217, ser2net tuned", tunedUrl, {}, 0},
                 {"rfc2217, ser2net defaults", defaultsUrl, {}, 0}};
    for (int round = 0; round < rounds; ++round) {
        for (Shot &shot : shots) {
            QElapsedTimer clock;
            clock.start();
            const CliRun run = runCli({QStringLiteral("--port"), shot.port, QStringLiteral("-b"),
                                       QStringLiteral("FR11")});
            if (run.status == 0)
                shot.ms.push_back(msSince(clock));
            else
                ++shot.failed;
        }
    }
    std::printf("\none-shot press, protokoll-cli -b FR11 from start to exit, %d a line (ms)\n\n",
                rounds);
    std::printf("| %-26s | median | p95    | past local median | failed |\n", "line");
    const double localMedian = percentile(shots[0].ms, 0.5);
    for (const Shot &shot : shots)
        std::printf("| %-26s | %6.2f | %6.2f | %17.2f | %6d |\n", shot.name,
                    percentile(shot.ms, 0.5), percentile(shot.ms, 0.95),
                    percentile(shot.ms, 0.5) - localMedian, shot.failed);

    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(kPyserialPress),
                  tunedUrl + QStringLiteral("?ign_set_control"), QString::number(rounds)});
    if (!python.waitForFinished(120000) || python.exitCode() != 0) {
        std::printf("\npyserial's client did not run (python3-serial, scripts/setup.sh --tests)\n");
        return;
    }
    std::vector<double> open, close, whole;
    for (const QByteArray &line : python.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 3)
            continue;
        open.push_back(fields[0].toDouble());
        close.push_back(fields[1].toDouble());
        whole.push_back(fields[2].toDouble());
    }
    std::printf("\npyserial's rfc2217 client on ser2net tuned, in its own script, %zu presses: "
                "open median %.2f ms (p95 %.2f), close %.2f (p95 %.2f), open to close %.2f "
                "(p95 %.2f)\n",
                whole.size(), percentile(open, 0.5), percentile(open, 0.95), percentile(close, 0.5),
                percentile(close, 0.95), percentile(whole, 0.5), percentile(whole, 0.95));
}

// A lab's rig: clients pressing at once, each on a line of its own, some through one ser2net
// and as many on local lines, all in one run. The spread of the last byte is what the load and
// a single-threaded server do to it.
std::vector<double> lastBytesOfClients(const std::vector<QString> &ports, int presses)
{
    std::vector<std::unique_ptr<QProcess>> clients;
    for (const QString &port : ports) {
        clients.push_back(std::make_unique<QProcess>());
        clients.back()->start(cliBinary(), {QStringLiteral("--port"), port, QStringLiteral("-b"),
                                            QStringLiteral("FR11"), QStringLiteral("-n"),
                                            QString::number(presses), QStringLiteral("--timing")});
    }
    std::vector<double> last;
    QMap<QString, int> others; // what the presses that were not answered said
    static const QRegularExpression time(QStringLiteral("last after ([0-9.]+) ms"));
    for (const auto &client : clients) {
        client->waitForFinished(120000);
        const QString out = QString::fromUtf8(client->readAllStandardOutput());
        for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
            if (const auto match = time.match(line); match.hasMatch())
                last.push_back(match.captured(1).toDouble());
            else
                ++others[line.section(u'\t', 0, 0)];
        }
        const QString err = QString::fromUtf8(client->readAllStandardError());
        for (const QString &line : err.split(u'\n', Qt::SkipEmptyParts)) {
            if (line.contains(QLatin1String("Unable to open")) ||
                line.contains(QLatin1String("Problem:")))
                ++others[line.left(100)];
        }
    }
    for (auto it = others.cbegin(); it != others.cend(); ++it)
        std::printf("    %4d x %s\n", it.value(), qPrintable(it.key()));
    return last;
}

void rig(ScratchRuntime &runtime, int clients, int presses)
{
    std::vector<std::unique_ptr<SimProcess>> devices;
    std::vector<QString> local, served;
    QList<Ser2Net::Export> exports;
    for (int i = 0; i < 2 * clients; ++i) {
        const QString line = runtime.filePath(QStringLiteral("protokoll-test/ttyR%1").arg(i));
        devices.push_back(std::make_unique<SimProcess>(line));
        if (!devices.back()->started()) {
            std::printf("\nthe rig's devices did not start\n");
            return;
        }
        if (i < clients)
            local.push_back(line);
        else
            exports.append({line, true});
    }
    std::printf("\n%d clients at once, each pressing FR11 %d times on a line of its own: the "
                "last byte (ms), and the processor time of protokoll-cli an exchange\n\n"
                "| %-34s | median | p95    | max    | answered  |\n",
                clients, presses, "lines");
    const auto row = [&](const char *name, std::vector<double> last) {
        std::printf("| %-34s | %6.2f | %6.2f | %6.2f | %4zu/%-4d |\n", name, percentile(last, 0.5),
                    percentile(last, 0.95),
                    last.empty() ? 0.0 : *std::max_element(last.begin(), last.end()), last.size(),
                    clients * presses);
    };
    for (const int threads : {1, 4}) {
        Ser2Net server(exports, threads);
        if (!server.started()) {
            std::printf("ser2net did not start\n");
            return;
        }
        for (int i = 0; i < clients; ++i)
            served.push_back(server.url(i));
        // Both kinds at once, so that the load falls on both alike; the clients' processor time
        // is the reaped children's.
        rusage before{};
        ::getrusage(RUSAGE_CHILDREN, &before);
        std::vector<double> localLast;
        std::thread localClients([&] { localLast = lastBytesOfClients(local, presses); });
        const std::vector<double> servedLast = lastBytesOfClients(served, presses);
        localClients.join();
        rusage after{};
        ::getrusage(RUSAGE_CHILDREN, &after);
        const auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
        const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) +
                           seconds(after.ru_stime) - seconds(before.ru_stime);
        row(threads == 1 ? "local lines, beside ser2net -t 1" : "local lines, beside ser2net -t 4",
            localLast);
        row(threads == 1 ? "rfc2217, one ser2net, -t 1" : "rfc2217, one ser2net, -t 4", servedLast);
        std::printf("| %-34s | %6.2f |\n", "processor time an exchange (ms)",
                    1000 * cpu / (2.0 * clients * presses));
        served.clear();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int exchanges = argc > 1 ? std::max(1, std::atoi(argv[1])) : 150;
    if (!Ser2Net::available()) {
        std::fprintf(stderr, "netbench: ser2net is not installed (scripts/setup.sh --tests)\n");
        return 2;
    }
    ScratchRuntime runtime;
    if (!runtime.activate())
        return 2;
    // A simulated device keeping the line's time for each form: ser2net lets a device go a
    // moment after its client has, and the next form's connection would find it in use.
    std::vector<QString> lines;
    std::vector<std::unique_ptr<SimProcess>> devices;
    for (int i = 0; i < 5; ++i) {
        lines.push_back(runtime.filePath(QStringLiteral("protokoll-test/ttyV%1").arg(i)));
        devices.push_back(std::make_unique<SimProcess>(lines.back()));
        if (!devices.back()->started()) {
            std::fprintf(stderr, "netbench: the simulated device did not start\n");
            return 1;
        }
    }
    const QString &local = lines[0];
    Ser2Net tuned({{lines[1], true}, {lines[2], false}});
    Ser2Net defaults({{lines[3], true, QStringLiteral("9600n81,local"), false},
                      {lines[4], false, QStringLiteral("9600n81,local"), false}});
    if (!tuned.started() || !defaults.started()) {
        std::fprintf(stderr, "netbench: ser2net did not start\n");
        return 1;
    }

    std::vector<Form> forms;
    {
        auto port = std::make_unique<TComPort>(QList<PortEntry>{});
        port->setPort(local);
        forms.push_back({"local line (virtual port)", std::move(port), nullptr, {}, {}, 0});
    }
    const auto addNetwork = [&](const char *name, const QString &url) {
        auto port = std::make_unique<NetworkPort>(*netAddressOf(url));
        port->setNoteHandler([](const QString &) {});
        NetworkPort *network = port.get();
        forms.push_back({name, std::move(port), network, {}, {}, 0});
    };
    addNetwork("rfc2217, ser2net tuned", tuned.url(0));
    addNetwork("socket, ser2net tuned", tuned.url(1));
    addNetwork("rfc2217, ser2net defaults", defaults.url(0));
    addNetwork("socket, ser2net defaults", defaults.url(1));

    ResultRecorder recorder;
    const CommandButton &temperature = commandButtons().first();
    // Interleaved, so that whatever else the machine does falls on every form alike.
    for (int round = 0; round < exchanges; ++round) {
        for (Form &form : forms) {
            if (form.network) {
                QElapsedTimer open;
                open.start();
                try {
                    form.network->OpenPort();
                } catch (...) {
                    ++form.failed;
                    continue;
                }
                form.openMs.push_back(double(open.nsecsElapsed()) / 1e6);
            }
            Exchange exchange(*form.port, recorder);
            const ExchangeRecord record = exchange.record(temperature);
            if (record.outcome != Outcome::Answer || !record.line.timing().lastByteMs) {
                ++form.failed;
                form.port->ClosePort();
                continue;
            }
            form.lastByteMs.push_back(*record.line.timing().lastByteMs);
        }
    }

    const double localLast = percentile(forms.front().lastByteMs, 0.5);
    std::printf("%d exchanges a form, FR11 answered with 7 bytes at 9600 bit/s; times in ms\n\n",
                exchanges);
    std::printf("| %-26s | open median | open p95 | last byte median | past local median | "
                "past local p95 | stalls >= 20 ms | failed |\n",
                "form");
    std::printf("|%s|\n", std::string(140, '-').c_str());
    for (const Form &form : forms) {
        const int stalls = int(std::count_if(form.lastByteMs.begin(), form.lastByteMs.end(),
                                             [&](double ms) { return ms - localLast >= 20; }));
        std::printf("| %-26s | %11.2f | %8.2f | %16.2f | %17.2f | %14.2f | %15d | %6d |\n",
                    form.name, percentile(form.openMs, 0.5), percentile(form.openMs, 0.95),
                    percentile(form.lastByteMs, 0.5), percentile(form.lastByteMs, 0.5) - localLast,
                    percentile(form.lastByteMs, 0.95) - localLast, stalls, form.failed);
    }
    oneShotPresses(local, tuned.url(0), defaults.url(0), std::max(10, exchanges / 5));
    rig(runtime, 20, std::max(10, exchanges / 5));
    rig(runtime, 50, std::max(10, exchanges / 5));
    return 0;
}
