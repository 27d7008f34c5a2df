// A line another machine serves, on loopback, side by side in one run: the open (connection and
// the line's set-up) and the last byte of an answer against the same exchange on a local line,
// through ser2net tuned as the README advises (tcp(nodelay=true), chardelay: false) and with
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

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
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
    return 0;
}
