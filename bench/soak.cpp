// Soak run: thousands of exchanges against the simulated device, with its faults mixed in.
// Counts every outcome, and checks afterwards that no descriptor, lock or link is left behind
// and that memory does not grow. Bounded in count and in time.
//
//   protokoll-soak [exchanges] [max-seconds]      defaults: 2000 exchanges, 900 s

#include "exchange/exchange.h"
#include "exchange/resultline.h"
#include "exchange/resultrecorder.h"
#include "guard/lockfiles.h"
#include "link/ecomport.h"
#include "link/tcomport.h"

#include "support/processes.h"
#include "support/processstate.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <unistd.h>

namespace {

enum class Held { No, ByAnotherProgram };

struct Phase
{
    const char *name;
    QStringList simOptions;
    // What a quantity request and a command request must show: the line, or the open error.
    // An empty expectation means an answer with the device's chatter around it.
    QString quantity;
    QString command;
    bool vanished = false;
    Held held = Held::No;
    // A late answer lands in whichever exchange is listening when it arrives: the protocol
    // has no framing to tell. Resting past it lets it fall on a closed port.
    int restMs = 0;
};

// An answer with chatter: stars around the reading, counted with it.
bool isChatteredAnswer(const QString &outcome, const QString &reading)
{
    static const QRegularExpression form(QStringLiteral("^(\\**)(.*?)(\\**) \\[(\\d+)\\]$"));
    const auto match = form.match(outcome);
    return match.hasMatch() && match.captured(2) == reading &&
           match.captured(4).toInt() ==
               match.captured(1).size() + reading.size() + match.captured(3).size();
}

// Lock files that still name this process: Qt's and ours, under any name of the line.
QStringList ownLockFiles()
{
    QStringList found;
    const QDir dir(QString::fromLatin1(kSystemLockDir));
    for (const QString &name : dir.entryList({QStringLiteral("LCK..*")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly) && lockFilePid(file.read(128)) == ::getpid())
            found << file.fileName();
    }
    return found;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int total = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int maxSeconds = argc > 2 ? std::atoi(argv[2]) : 900;
    const QString link = virtualPortPath("soak");
    TComPort port({{"COM1", link, "virtual port"}});
    ResultRecorder sink;
    Exchange exchange(port, sink);

    const QString openDenied = QStringLiteral("Unable to open com port (win error code: 5)");
    const QString openMissing = QStringLiteral("Unable to open com port (win error code: 2)");
    const QList<Phase> phases = {
        {"answer", {}, "+021.47 [7]", "CL01 OK [7]"},
        {"late answer", {"--delay", "300"}, "???", "???", false, Held::No, 350},
        {"silent", {"--silent"}, "???", "???"},
        {"split answer",
         {"--split", "--split-gap", "300"},
         "+02 [3]",
         "CL0 [3]",
         false,
         Held::No,
         350},
        {"chatter", {"--chatter"}, {}, {}},
        {"hang-up", {"--hangup-after", "0"}, "Problem", "Problem"},
        {"held by another program", {}, openDenied, openDenied, false, Held::ByAnotherProgram},
        {"vanished", {}, openMissing, openMissing, true},
    };

    QMap<QString, int> outcomes;
    QMap<QString, int> unexpected;
    int done = 0;
    long rssAfterWarmUp = -1;
    const int fdsBefore = openDescriptorCount();
    QElapsedTimer clock;
    clock.start();

    auto runOne = [&](const Phase &phase, bool quantity) {
        QString outcome;
        try {
            if (quantity)
                exchange.quantityRequest(QStringLiteral("Btn_11"));
            else
                exchange.commandRequest(QStringLiteral("CL01"));
            outcome = sink.line().displayText();
        } catch (const EComPort &e) {
            outcome = e.message();
        }
        const QString expected = quantity ? phase.quantity : phase.command;
        const bool chattered = isChatteredAnswer(outcome, quantity ? "+021.47" : "CL01 OK");
        const bool ok = expected.isEmpty() ? chattered : outcome == expected;
        const QString key =
            QStringLiteral("%1, %2: %3")
                .arg(QLatin1String(phase.name),
                     quantity ? QStringLiteral("quantity") : QStringLiteral("command"),
                     chattered && expected.isEmpty() ? QStringLiteral("answer with chatter")
                                                     : outcome);
        ++outcomes[key];
        if (!ok)
            ++unexpected[key];
        ++done;
    };

    while (done < total && clock.elapsed() < maxSeconds * 1000LL) {
        for (const Phase &phase : phases) {
            const int perPhase = 25;
            auto sim = std::make_unique<SimProcess>(link, phase.simOptions);
            if (!sim->started()) {
                std::fprintf(stderr, "protokoll-soak: the simulated device did not start\n");
                return 1;
            }
            int held = -1;
            if (phase.held == Held::ByAnotherProgram) {
                held = ::open(link.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                ::flock(held, LOCK_EX | LOCK_NB);
            }
            if (phase.vanished)
                sim.reset();
            for (int i = 0; i < perPhase && done < total; ++i) {
                runOne(phase, i % 3 != 2);
                if (phase.restMs > 0) {
                    QEventLoop rest;
                    QTimer::singleShot(phase.restMs, &rest, &QEventLoop::quit);
                    rest.exec();
                }
                // The device hangs up at every first telegram: bring it back for the next.
                if (phase.simOptions.contains(QLatin1String("--hangup-after")))
                    sim = std::make_unique<SimProcess>(link, phase.simOptions);
            }
            if (held >= 0)
                ::close(held);
            sim.reset();
            port.ClosePort();
        }
        if (rssAfterWarmUp < 0)
            rssAfterWarmUp = residentKiB();
    }
    QCoreApplication::processEvents();
    const long rssAtEnd = residentKiB();
    const int fdsAfter = openDescriptorCount();
    const QStringList locks = ownLockFiles();
    const bool linkLeft = QFileInfo::exists(link) || QFileInfo(link).isSymLink();

    std::printf("%-60s %8s %10s\n", "outcome", "count", "unexpected");
    for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it)
        std::printf("%-60s %8d %10d\n", it.key().toLocal8Bit().constData(), it.value(),
                    unexpected.value(it.key()));
    int unexpectedTotal = 0;
    for (int n : unexpected)
        unexpectedTotal += n;
    std::printf("\nexchanges %d in %.1f s, unexpected outcomes %d\n", done,
                clock.elapsed() / 1000.0, unexpectedTotal);
    std::printf("descriptors before %d, after %d\n", fdsBefore, fdsAfter);
    std::printf("lock files left: %s\n",
                locks.isEmpty() ? "none" : locks.join(u' ').toLocal8Bit().constData());
    std::printf("virtual port link left: %s\n", linkLeft ? "yes" : "no");
    std::printf("resident memory after the first round %ld KiB, at the end %ld KiB\n",
                rssAfterWarmUp, rssAtEnd);

    const bool memoryFlat = rssAtEnd - rssAfterWarmUp < 1024;
    const bool clean = fdsAfter == fdsBefore && locks.isEmpty() && !linkLeft;
    std::printf("%s\n",
                unexpectedTotal == 0 && clean && memoryFlat ? "soak: passed" : "soak: FAILED");
    return unexpectedTotal == 0 && clean && memoryFlat ? 0 : 1;
}
