// protokoll-tap on the bench, side by side in one run: the time it adds to a byte at 9600 and
// at 115200 bit/s in each direction, 1 MiB each way with nothing lost and its memory, how
// faithfully protokoll-sim replays what it recorded, and a press through it against a press on
// the device itself. Pseudo-terminals stand in for the lines, so no rate slows a byte down:
// what is measured is the tap's own share.
//   tapbench [bytes]      single bytes timed per rate and direction; default 1000

#include "percentile.h"
#include "records/csvlog.h"
#include "records/logcolumns.h"
#include "records/recording.h"
#include "records/tapcolumns.h"

#include "process/monotonicclock.h"
#include "support/chunkeddevice.h"
#include "support/processes.h"
#include "support/pseudoterminal.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Prints one row of the table whose heading main writes; the column widths have to match there.
// percentile sorts a copy, so the values stay in the order they were measured. An empty series
// prints as nan. The target is only text for the reader: nothing here compares it with the values.
void printRow(const char *what, const std::vector<double> &values, const char *target)
{
    std::printf("| %-52s | %8.3f | %8.3f | %8.3f | %-22s |\n", what, percentile(values, 0.5),
                percentile(values, 0.95), percentile(values, 0.99), target);
}

// A write may take only part of the data, so the pointer moves on by what was taken and the rest
// is offered again. A full line and an interrupting signal are retried without a limit on the
// tries; another error, or a write that takes nothing, ends it with false.
bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n > 0) {
            data += n;
            size -= n;
        } else if (n < 0 && errno == EAGAIN) {
            // The result of the wait does not matter: whether there is room or the 100 ms are
            // over, the next write finds out.
            pollfd pfd{fd, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

// Reads until count bytes have come or nothing has for waitMs.
QByteArray readBytes(int fd, qsizetype count, int waitMs = 2000)
{
    QByteArray got;
    pollfd pfd{fd, POLLIN, 0};
    char buffer[65536];
    // The wait starts afresh with every read, so waitMs bounds a silence and not the whole
    // transfer. A read takes whatever is there, up to the buffer's size, so the result can be
    // longer than count, and it is shorter when the line falls silent.
    while (got.size() < count && ::poll(&pfd, 1, waitMs) > 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, n);
    }
    return got;
}

// Microseconds from writing one byte at one end to reading it at the other, count times.
std::vector<double> byteLatencyUs(int from, int to, int count)
{
    // Any failure below ends the series and keeps what was measured until then, so the caller may
    // get fewer than count values, or none.
    std::vector<double> us;
    for (int i = 0; i < count; ++i) {
        // The letters run from A to Z and round again (i = 27 sends B), so a byte left over from
        // an earlier round does not pass for the one awaited.
        const char byte = char('A' + i % 26);
        // Taken before the write, so the cost of the write call itself counts as latency.
        const qint64 t0 = monotonicNs();
        if (::write(from, &byte, 1) != 1)
            break;
        pollfd pfd{to, POLLIN, 0};
        if (::poll(&pfd, 1, 1000) <= 0)
            break;
        char got = 0;
        // The clock is read only after a read that brought the byte; -1 marks a failed read.
        const qint64 t1 = ::read(to, &got, 1) == 1 ? monotonicNs() : -1;
        if (t1 < 0 || got != byte)
            break;
        us.push_back(double(t1 - t0) / 1e3);
        // Half a millisecond of rest, so that each byte travels alone and does not queue behind
        // the one before it.
        std::this_thread::sleep_for(500us);
    }
    return us;
}

// Reads one size from the process's status in /proc. The field is given with its colon: for
// "VmRSS:" a line "VmRSS:   5124 kB" is cut to "5124 kB", and its first word gives 5124. Returns
// -1 where the status cannot be read or has no such field.
long kibOf(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// The tap between a pseudo-terminal that plays the device and its virtual port.
struct TapBetween
{
    // Opens the virtual port only once the tap has started; client is -1 if either step failed,
    // and the callers test that alone.
    explicit TapBetween(PseudoTerminal &device, const QString &link, const QStringList &more = {})
        : tap(QStringList{"--device", device.portPath(), "--link", link} + more)
        , client(tap.started() ? openRawLine(link) : -1)
    {}
    ~TapBetween()
    {
        // The body of the destructor runs before the members go, so the client's end is closed
        // while the tap object still exists.
        if (client >= 0)
            ::close(client);
    }
    // Must stay declared before client: members are initialised in this order, and client's
    // initialiser asks the tap whether it has started.
    TapProcess tap;
    int client;
};

// socat relaying between the device's line and a pseudo-terminal of its own, as a user would
// bridge two lines without the tap: the anchor the tap's forwarding is held against.
void measureSocat(const QTemporaryDir &scratch, int count)
{
    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socat.isEmpty()) {
        std::printf("(socat is not installed: scripts/setup.sh --tests installs it)\n");
        return;
    }
    PseudoTerminal device;
    const QString link = scratch.filePath("ttyS0socat");
    QProcess relay;
    relay.start(socat, {QStringLiteral("pty,raw,echo=0,link=") + link,
                        device.portPath() + QStringLiteral(",raw,echo=0")});
    int client = -1;
    // socat makes the link some time after its start, so it is looked for every 20 ms, about two
    // seconds in all. Without a client the function returns, and the destructor of QProcess ends
    // socat.
    for (int i = 0; i < 100 && client < 0; ++i) {
        std::this_thread::sleep_for(20ms);
        client = QFile::exists(link) ? openRawLine(link) : -1;
    }
    if (client < 0)
        return;
    // A heading row within the table, its value columns left empty for the two rows that follow.
    std::printf("| %-52s | %8s | %8s | %8s | %-22s |\n", "through socat, beside", "", "", "", "");
    printRow("  device to host, one byte (us)", byteLatencyUs(device.deviceFd(), client, count),
             "");
    printRow("  host to device, one byte (us)", byteLatencyUs(client, device.deviceFd(), count),
             "");
    ::close(client);
    relay.terminate();
    relay.waitForFinished();
}

void measureForwarding(const QTemporaryDir &scratch, int count)
{
    // One hop over a bare pseudo-terminal, for comparison: what any virtual port costs.
    PseudoTerminal bare;
    printRow("a bare pseudo-terminal, device to host (us)",
             byteLatencyUs(bare.deviceFd(), bare.portFd(), count), "");
    // Each rate gets a device, a link and a log of its own, so neither run finds anything of the
    // other's.
    for (const char *rate : {"9600", "115200"}) {
        PseudoTerminal device;
        TapBetween between(
            device, scratch.filePath(QStringLiteral("ttyF") + rate),
            {"--baud", rate, "--log", scratch.filePath(QStringLiteral("fwd%1.csv").arg(rate))});
        if (between.client < 0) {
            std::fprintf(stderr, "tapbench: the tap did not start: %s\n",
                         qPrintable(between.tap.messages()));
            // Leaves the whole measurement, the comparison with socat included.
            return;
        }
        std::printf("| %-52s | %8s | %8s | %8s | %-22s |\n",
                    qPrintable(QStringLiteral("through the tap at %1 bit/s, logging").arg(rate)),
                    "", "", "", "");
        printRow("  device to host, one byte (us)",
                 byteLatencyUs(device.deviceFd(), between.client, count),
                 "p99 < 1040, median < 200");
        printRow("  host to device, one byte (us)",
                 byteLatencyUs(between.client, device.deviceFd(), count),
                 "p99 < 1040, median < 200");
    }
    measureSocat(scratch, count);
}

void measureBulk(const QTemporaryDir &scratch)
{
    PseudoTerminal device;
    TapBetween between(device, scratch.filePath("ttyB0"));
    if (between.client < 0)
        return;
    // 1 << 20 is 1,048,576 bytes, a multiple of four, so the 262,144 words drawn below fill the
    // array to its end and no uninitialised byte is sent.
    QByteArray data(1 << 20, Qt::Uninitialized);
    // A fixed seed gives the same bytes in every run, so the results of two runs can be compared.
    QRandomGenerator generator(20261216);
    generator.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    const long startKiB = kibOf(between.tap.processId(), "VmRSS:");
    for (const auto &[name, from, to] :
         {std::tuple{"device to host", device.deviceFd(), between.client},
          std::tuple{"host to device", between.client, device.deviceFd()}}) {
        const qint64 t0 = monotonicNs();
        // Writing and reading have to go on at once: a pseudo-terminal buffers far less than 1
        // MiB, and a single thread would wait for room in writeAll before it ever came to read.
        // The capture from = from copies the structured binding, which C++17 does not let a lambda
        // capture directly.
        std::thread writer([&, from = from] { writeAll(from, data.constData(), data.size()); });
        const QByteArray got = readBytes(to, data.size());
        writer.join();
        // Where bytes are missing, this time also holds the two seconds of silence after which
        // readBytes gives up, and the rate printed falls accordingly.
        const double s = double(monotonicNs() - t0) / 1e9;
        // Counts the bytes that agree from the start. If the first 1000 arrived intact and nothing
        // after them, this is 1000, the place of the first missing byte.
        qsizetype firstWrong = 0;
        while (firstWrong < std::min(got.size(), data.size()) &&
               got[firstWrong] == data[firstWrong])
            ++firstWrong;
        std::printf("1 MiB %s: %lld of %lld bytes arrived, %s, in %.2f s (%.0f KiB/s)\n", name,
                    qlonglong(got.size()), qlonglong(data.size()),
                    got == data ? "all in order"
                                : qPrintable(QStringLiteral("first wrong at %1").arg(firstWrong)),
                    s, double(got.size()) / 1024.0 / s);
    }
    // VmRSS is what is resident at that moment, VmHWM the highest it has been since the process
    // started.
    std::printf("the tap's memory: %ld KiB resident before, %ld KiB after, %ld KiB at most\n",
                startKiB, kibOf(between.tap.processId(), "VmRSS:"),
                kibOf(between.tap.processId(), "VmHWM:"));
}

// Requests and answers of a device that answers in the pieces of an adapter.
const QMap<QByteArray, QByteArray> kAnswers = {
    {"FR11", "+021.47\r\n"},          {"FR12", "1013.25\r\n"}, {"FR13", "0.99875\r\n"},
    {"FR14", "+000012.500 m3/h\r\n"}, {"CL01", "OK\r\n"},
};

// Sends each request on fd and returns, for each, the first and last byte of its answer in ms
// after the request's end on a line of lineRate (the write, plus its bytes' line time).
std::vector<std::pair<double, double>> exchangeTimes(int fd, const QList<QByteArray> &requests,
                                                     int lineRate)
{
    std::vector<std::pair<double, double>> times;
    // Each request must be a key of kAnswers, since the length of its answer is what ends the wait
    // for it.
    for (const QByteArray &request : requests) {
        const qint64 written = monotonicNs();
        writeAll(fd, request.constData(), request.size());
        // Ten bits go over the line for each byte, the start and stop bits included: four bytes at
        // 9600 bit/s take 40 / 9600 s, about 4.17 ms. A rate of 0 adds nothing, and times then
        // count from just before the write.
        const qint64 endNs =
            written + (lineRate > 0 ? request.size() * 10 * 1000000000LL / lineRate : 0);
        const qsizetype want = kAnswers.value(request).size();
        qint64 first = -1;
        qint64 last = -1;
        QByteArray got;
        pollfd pfd{fd, POLLIN, 0};
        while (got.size() < want && ::poll(&pfd, 1, 1000) > 0) {
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            const qint64 at = monotonicNs();
            if (n <= 0)
                continue;
            got.append(buffer, n);
            // The first read that brings bytes sets first for good, while last moves on with each
            // read.
            first = first < 0 ? at : first;
            last = at;
        }
        // One pair for each request, in the order of the requests: measureReplay finds a request's
        // times by its index.
        times.emplace_back(double(first - endNs) / 1e6, double(last - endNs) / 1e6);
        std::this_thread::sleep_for(150ms);
    }
    return times;
}

// Records a device's answers through the tap, then has the simulator replay that log and sets each
// answer's times against those recorded.
void measureReplay(const QTemporaryDir &scratch)
{
    QList<QByteArray> requests;
    // Twenty rounds of the five requests, 100 exchanges, in the sorted order of the map's keys.
    for (int round = 0; round < 20; ++round)
        requests << kAnswers.keys();
    const QString log = scratch.filePath("recorded.csv");
    {
        // The device and the tap live only in this block, so both objects are gone before the log
        // is read below.
        ChunkedDevice device(kAnswers, 12);
        TapBetween between(device.line, scratch.filePath("ttyR0"), {"--log", log});
        if (between.client < 0)
            return;
        // The times are of no interest here: this pass only makes the traffic that the tap logs.
        exchangeTimes(between.client, requests, 0);
    }
    QFile file(log);
    file.open(QIODevice::ReadOnly);
    auto recording = Recording::fromLog(QString::fromUtf8(file.readAll()));
    if (!recording) {
        std::fprintf(stderr, "tapbench: the recording cannot be read: %s\n",
                     qPrintable(recording.error()));
        return;
    }
    for (const int lineRate : {0, 9600}) {
        const QString link = scratch.filePath(QStringLiteral("ttyP%1").arg(lineRate));
        SimProcess sim(link, {"--replay", log, "--line-rate", QString::number(lineRate)});
        const int fd = sim.started() ? openRawLine(link) : -1;
        if (fd < 0)
            return;
        // A fresh copy for each rate, so that whatever nextAnswerTo changes while going through
        // the recording does not carry over to the next rate.
        Recording expected = *recording;
        std::vector<double> firstMs, lastMs;
        const auto times = exchangeTimes(fd, requests, lineRate);
        for (qsizetype i = 0; i < requests.size(); ++i) {
            const auto answer = expected.nextAnswerTo(requests[i]);
            if (!answer || answer->pieces.isEmpty())
                continue;
            // Both sides count from the end of the request. A positive difference is a late
            // replay: 5.3 ms against 5.0 recorded gives 0.3.
            firstMs.push_back(times[size_t(i)].first - answer->pieces.first().atMs);
            lastMs.push_back(times[size_t(i)].second - answer->pieces.last().atMs);
        }
        ::close(fd);
        std::printf(
            "| %-52s | %8s | %8s | %8s | %-22s |\n",
            qPrintable(
                QStringLiteral("replay at line rate %1, against the recording").arg(lineRate)),
            "", "", "", "");
        printRow("  first byte, replayed minus recorded (ms)", firstMs, "median 0.5, p95 2");
        printRow("  last byte, replayed minus recorded (ms)", lastMs, "median 0.5, p95 2");
    }
}

// A recording that holds a request and a longer one it begins (FR11 and FR11\r), replayed at
// 9600 bit/s: FR11 is answered once the line has been quiet for two byte times, not 20 ms.
void measurePrefixReplay(const QTemporaryDir &scratch)
{
    const QStringList columns = tapLogColumns();
    // Builds one line of the tap's log. Fields are placed by column name, so the order of the
    // columns may change; those not set stay empty. Nothing is quoted, so no value may hold a
    // comma. A negative lastMs leaves the time out, as for a request.
    const auto row = [&](int burst, const char *direction, const QByteArray &bytes, double lastMs) {
        QStringList fields(columns.size());
        fields[columns.indexOf(LogColumn::direction)] = QString::fromLatin1(direction);
        fields[columns.indexOf(LogColumn::burst)] = QString::number(burst);
        fields[columns.indexOf(LogColumn::hex)] = hexText(bytes);
        if (lastMs >= 0)
            fields[columns.indexOf(LogColumn::lastByteMs)] = QString::number(lastMs, 'f', 2);
        return fields.join(u',') + QStringLiteral("\r\n");
    };
    const QMap<QByteArray, std::pair<QByteArray, double>> recorded = {
        {"FR11", {"+021.47\r\n", 9.5}},
        {"FR11\r", {"+021.47 C\r\n", 11.6}},
    };
    QString log = columns.join(u',') + QStringLiteral("\r\n");
    int burst = 0;
    // The bursts are numbered 1 and 2 for FR11 and its answer, 3 and 4 for FR11\r and its answer,
    // since the map sorts the shorter key first.
    for (auto it = recorded.cbegin(); it != recorded.cend(); ++it) {
        log += row(++burst, "request", it.key(), -1);
        log += row(++burst, "answer", it->first, it->second);
    }
    const QString path = scratch.filePath("prefix.csv");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(log.toUtf8()) < 0)
        return;
    // Closing writes out what is still buffered, so the simulator started next finds the whole
    // log.
    file.close();
    const QString link = scratch.filePath("ttyQ0");
    SimProcess sim(link, {"--replay", path, "--line-rate", "9600"});
    const int fd = sim.started() ? openRawLine(link) : -1;
    if (fd < 0)
        return;
    // The length of the request decides below which of the two a time goes to: four bytes for
    // FR11, five with the carriage return.
    std::vector<double> shortLast, longLast;
    for (int i = 0; i < 40; ++i) {
        for (auto it = recorded.cbegin(); it != recorded.cend(); ++it) {
            const QByteArray &request = it.key();
            const qint64 written = monotonicNs();
            writeAll(fd, request.constData(), request.size());
            // The request's own line time, as in exchangeTimes: about 4.17 ms for four bytes, 5.21
            // ms for five.
            const qint64 endNs = written + request.size() * 10 * 1000000000LL / 9600;
            QByteArray got;
            qint64 last = -1;
            pollfd pfd{fd, POLLIN, 0};
            while (got.size() < it->first.size() && ::poll(&pfd, 1, 1000) > 0) {
                char buffer[256];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    got.append(buffer, n);
                    last = monotonicNs();
                }
            }
            (request.size() == 4 ? shortLast : longLast)
                .push_back(double(last - endNs) / 1e6 - it->second);
            std::this_thread::sleep_for(150ms);
        }
    }
    ::close(fd);
    // Two byte times are 20 bits at 9600 bit/s, 2.08 ms. An FR11 whose last byte comes 11.58 ms
    // after the request, against 9.5 recorded, shows just that wait. FR11\r begins no longer
    // request in this log, so its row has the ordinary target.
    printRow("replay, FR11 beside FR11\\r: last byte - recorded (ms)", shortLast,
             "two byte times, 2.08");
    printRow("  FR11\\r, last byte minus recorded (ms)", longLast, "median 0.5, p95 2");
}

// protokoll-cli's reply times of presses on a line.
std::vector<std::pair<double, double>> cliTimes(const QString &port, int presses)
{
    QProcess cli;
    cli.start(cliBinary(),
              {"--port", port, "-b", "FR11", "--count", QString::number(presses), "--log", "-"});
    cli.waitForFinished(120000);
    std::vector<std::pair<double, double>> times;
    const QList<QByteArray> lines = cli.readAllStandardOutput().split('\n');
    // The columns are looked up by name in the heading line, so their order in the log does not
    // matter. Trimming takes off a carriage return, which would otherwise stick to the last name.
    const QList<QByteArray> header = lines.value(0).trimmed().split(',');
    const qsizetype first = header.indexOf("first_byte_ms");
    const qsizetype last = header.indexOf("last_byte_ms");
    for (const QByteArray &line : lines.mid(1)) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        // Leaves out the empty piece after the last line break and presses that got no first byte,
        // so the result may hold fewer pairs than presses.
        if (fields.size() == header.size() && !fields[first].isEmpty())
            times.emplace_back(fields[first].toDouble(), fields[last].toDouble());
    }
    return times;
}

void measurePressThroughTap(const QTemporaryDir &scratch)
{
    ChunkedDevice device(kAnswers, 12);
    // The direct presses are finished before the tap opens the same device, so the two series
    // never share the line.
    const auto direct = cliTimes(device.line.portPath(), 50);
    std::vector<std::pair<double, double>> through;
    {
        const QString link = scratch.filePath("ttyC0");
        TapProcess tap({"--device", device.line.portPath(), "--link", link, "--log",
                        scratch.filePath("press.csv")});
        // If the tap does not start, through stays empty and its rows print nan.
        through = tap.started() ? cliTimes(link, 50) : through;
    }
    // Picks the first or the last byte's time out of each pair, as printRow takes a plain list.
    const auto column = [](const std::vector<std::pair<double, double>> &times, bool last) {
        std::vector<double> ms;
        for (const auto &[first, lastMs] : times)
            ms.push_back(last ? lastMs : first);
        return ms;
    };
    printRow("a press on the device itself: first byte (ms)", column(direct, false), "");
    printRow("a press through the tap: first byte (ms)", column(through, false), "");
    printRow("a press on the device itself: last byte (ms)", column(direct, true), "");
    printRow("a press through the tap: last byte (ms)", column(through, true), "");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // With the signal ignored, a write to a closed pipe fails with an error instead of ending the
    // benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    // Line buffering shows each row as soon as it is measured, even when the output goes to a file
    // or a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // At least 10, so an argument that is not a number, which atoi turns into 0, also gives 10.
    // Only measureForwarding uses the count.
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    // Holds the links and logs of all the measurements and is removed with its contents when main
    // returns.
    QTemporaryDir scratch;
    std::printf("| %-52s | %8s | %8s | %8s | %-22s |\n", "measurement", "median", "p95", "p99",
                "target");
    // Each of these switches runs one measurement alone. It is enough that the variable is set,
    // even to nothing, and if several are, the first one tested here wins.
    if (qEnvironmentVariableIsSet("TAPBENCH_FORWARD_ONLY")) {
        measureForwarding(scratch, count);
        return 0;
    }
    if (qEnvironmentVariableIsSet("TAPBENCH_PREFIX_ONLY")) {
        measurePrefixReplay(scratch);
        return 0;
    }
    if (qEnvironmentVariableIsSet("TAPBENCH_BULK_ONLY")) {
        measureBulk(scratch);
        return 0;
    }
    measureForwarding(scratch, count);
    measureReplay(scratch);
    measurePrefixReplay(scratch);
    measurePressThroughTap(scratch);
    measureBulk(scratch);
    return 0;
}
