// The exchange on the kernel's own serial drivers beside a pseudo-terminal: FR11 pressed again
// and again, press to press and the reply times, against protokoll-sim paced at 9600 bit/s, on
// the 16550A (8250 driver) and the FT232 (ftdi_sio) of the driver tests' QEMU guest, and on a
// virtual port here. The guest's are figures of an emulator, not of hardware: QEMU's 16550 does
// not pace what it sends, its FT232 holds nothing back, and the guest's programs run emulated.
//   driverbench [presses]      default 100

#include "percentile.h"
#include "qemuguest.h"
#include "support/processes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The columns of protokoll-cli's log that the table needs, row by row.
struct Presses
{
    std::vector<double> pressToPressMs;
    std::vector<double> firstByteMs;
    std::vector<double> lastByteMs;
    int answered = 0;
};

Presses readLog(const QString &csv)
{
    Presses presses;
    QStringList rows = csv.split(u'\n', Qt::SkipEmptyParts);
    if (rows.isEmpty())
        return presses;
    const QStringList header = rows.takeFirst().split(u',');
    const qsizetype elapsed = header.indexOf("elapsed_s");
    const qsizetype first = header.indexOf("first_byte_ms");
    const qsizetype last = header.indexOf("last_byte_ms");
    const qsizetype outcome = header.indexOf("outcome");
    double before = NAN;
    for (const QString &row : rows) {
        // FR11's answer holds no comma, so a plain split reads its row.
        const QStringList cells = row.split(u',');
        if (cells.size() < header.size())
            continue;
        const double at = cells[elapsed].toDouble() * 1000;
        if (!std::isnan(before))
            presses.pressToPressMs.push_back(at - before);
        before = at;
        if (cells[outcome] != "answer")
            continue;
        ++presses.answered;
        presses.firstByteMs.push_back(cells[first].toDouble());
        presses.lastByteMs.push_back(cells[last].toDouble());
    }
    return presses;
}

void printRow(const char *line, const Presses &presses, int count)
{
    std::printf("| %-36s | %4d/%-4d | %7.2f %7.2f | %6.2f %6.2f | %6.2f %6.2f |\n", line,
                presses.answered, count, percentile(presses.pressToPressMs, 0.5),
                percentile(presses.pressToPressMs, 0.95), percentile(presses.firstByteMs, 0.5),
                percentile(presses.firstByteMs, 0.95), percentile(presses.lastByteMs, 0.5),
                percentile(presses.lastByteMs, 0.95));
    std::fflush(stdout);
}

QString quoted(const QString &path)
{
    return u'\'' + path + u'\'';
}

int run(int count)
{
    QProcess make;
    make.setProcessChannelMode(QProcess::ForwardedChannels);
    make.start(QStringLiteral(MAKE_GUEST), {QStringLiteral(GUEST_PARTS)});
    if (!make.waitForFinished(600000) || make.exitCode() != 0) {
        std::fprintf(stderr, "driverbench: the guest's parts could not be made\n");
        return 1;
    }
    QString whyNot;
    const auto guest = QemuGuest::boot(QStringLiteral(GUEST_PARTS), &whyNot);
    if (!guest) {
        std::fprintf(stderr, "driverbench: %s\n", whyNot.toLocal8Bit().constData());
        return 1;
    }
    std::printf("FR11 pressed %d times a line, against protokoll-sim paced at 9600 bit/s; the "
                "guest under %s. Medians and 95th percentiles, ms.\n\n",
                count, guest->accelerator().toLocal8Bit().constData());
    std::printf("| %-36s | answered  | press to press  | first byte    | last byte     |\n",
                "line");
    std::printf("|%s|%s|%s|%s|%s|\n", QByteArray(38, '-').constData(),
                QByteArray(11, '-').constData(), QByteArray(17, '-').constData(),
                QByteArray(15, '-').constData(), QByteArray(15, '-').constData());

    // Here, on a virtual port: the pseudo-terminal the tests use everywhere else.
    {
        QTemporaryDir scratch;
        const QString link = scratch.filePath(QStringLiteral("ttyBench"));
        SimProcess device(link);
        QProcess cli;
        cli.start(cliBinary(),
                  {"-p", link, "-b", "FR11", "-n", QString::number(count), "--log", "-"});
        cli.waitForFinished(600000);
        printRow("pseudo-terminal, here", readLog(QString::fromUtf8(cli.readAllStandardOutput())),
                 count);
    }
    const struct
    {
        const char *name;
        QemuGuest::Line farEnd;
        const char *com;
    } lines[] = {
        {"16550A, 8250 driver, in the guest", QemuGuest::Line::Uart0, "COM1"},
        {"FT232, ftdi_sio driver, in the guest", QemuGuest::Line::Adapter, "COM3"},
    };
    for (const auto &line : lines) {
        QProcess device;
        device.start(simBinary(), {"--device", guest->farEnd(line.farEnd), "--line-rate", "9600"});
        device.waitForReadyRead(10000);
        // The adapter is plugged in once its far end is open.
        guest->run(QStringLiteral("for i in $(seq 200); do [ -e /dev/ttyUSB0 ] && break; "
                                  "sleep 0.05; done"));
        const auto ran = guest->run(QStringLiteral("%1 -p %2 -b FR11 -n %3 --log - 2>/dev/null")
                                        .arg(quoted(cliBinary()), QLatin1String(line.com))
                                        .arg(count),
                                    600000);
        printRow(line.name, readLog(ran.output), count);
        device.terminate();
        device.waitForFinished(3000);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(2, std::atoi(argv[1])) : 100;
    return run(count);
}
