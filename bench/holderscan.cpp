// The cost of looking for programs that have a line open, on a machine with many processes:
// the guard's whole open, in which the holder watch vouches for the line after the first look,
// beside a look at every process and beside fuser, with 300 processes standing by; then the
// open of a program that opens the line once (a one-shot press), with the processes and without.
//   holderscan [processes [rounds]]

#include "guard/lineguard.h"
#include "guard/lineholders.h"
#include "percentile.h"

#include "support/pseudoterminal.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double nowUs()
{
    using namespace std::chrono;
    return double(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) / 1e3;
}

void printRow(const char *what, const std::vector<double> &us)
{
    std::printf("| %-44s | %8.3f | %8.3f | %8.3f |\n", what, percentile(us, 0.5) / 1e3,
                percentile(us, 0.95) / 1e3, percentile(us, 1.0) / 1e3);
}

int processCount()
{
    int count = 0;
    FILE *ps = ::popen("ls /proc | grep -c '^[0-9]'", "r");
    if (ps && std::fscanf(ps, "%d", &count) != 1)
        count = 0;
    if (ps)
        ::pclose(ps);
    return count;
}

// The guard's open in a process of its own, which has no watch to go by yet, and its second
// look once the port is open (the guard's descriptor being the one open of ours): "--once PATH
// LOCKDIR" prints its time in microseconds.
int openOnce(const char *device, const char *lockDir)
{
    const double start = nowUs();
    const auto held =
        LineGuard::take(QString::fromLocal8Bit(device), QString::fromLocal8Bit(lockDir));
    if (!held || !(*held)->confirmAlone(1))
        return 1;
    const double took = nowUs() - start;
    std::printf("%.1f\n", took);
    return 0;
}

std::vector<double> oneShotOpens(const char *self, const PseudoTerminal &line,
                                 const QTemporaryDir &lockDir, int rounds)
{
    std::vector<double> us;
    const std::string command = std::string(self) + " --once " + line.portPath().toStdString() +
                                " " + lockDir.path().toStdString();
    for (int i = 0; i < rounds; ++i) {
        FILE *once = ::popen(command.c_str(), "r");
        double took = 0;
        if (once && std::fscanf(once, "%lf", &took) == 1)
            us.push_back(took);
        if (once)
            ::pclose(once);
    }
    return us;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && std::string(argv[1]) == "--once")
        return openOnce(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    const int extra = argc > 1 ? std::atoi(argv[1]) : 300;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 300;

    PseudoTerminal line;
    QTemporaryDir lockDir;
    std::vector<pid_t> children;
    for (int i = 0; i < extra; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(line.deviceFd());
            ::close(line.portFd());
            ::pause();
            ::_exit(0);
        }
        children.push_back(child);
    }

    std::vector<double> guard;
    std::vector<double> scan;
    for (int i = 0; i < rounds; ++i) {
        double start = nowUs();
        {
            const auto held = LineGuard::take(line.portPath(), lockDir.path());
            if (!held || !(*held)->confirmAlone(1)) {
                std::fprintf(stderr, "holderscan: %s\n",
                             held ? "refused at the second look" : qPrintable(held.error().detail));
                return 1;
            }
            guard.push_back(nowUs() - start);
            start = nowUs();
            if (processHolding(line.portPath(), (*held)->fd()) != 0)
                std::fputs("holderscan: a holder where there is none\n", stderr);
            scan.push_back(nowUs() - start);
        }
    }

    std::printf("%d processes on the machine, %d opens\n\n", processCount(), rounds);
    std::printf("| %-44s | %8s | %8s | %8s |\n", "measurement (ms)", "median", "p95", "max");
    std::printf("|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(10, '-').c_str(),
                std::string(10, '-').c_str(), std::string(10, '-').c_str());
    const std::vector<double> first{guard.front()};
    const std::vector<double> later(guard.begin() + 1, guard.end());
    printRow("guard's first open (the watch looks)", first);
    printRow("guard's later opens (the watch vouches)", later);
    printRow("a look at every process", scan);
    std::vector<double> fuser;
    for (int i = 0; i < std::min(rounds, 30); ++i) {
        const double start = nowUs();
        const std::string command = "fuser " + line.portPath().toStdString() + " >/dev/null 2>&1";
        if (std::system(command.c_str()) < 0)
            break;
        fuser.push_back(nowUs() - start);
    }
    if (!fuser.empty())
        printRow("fuser on the same line", fuser);

    const int oneShots = std::min(rounds, 30);
    const std::vector<double> crowded = oneShotOpens(argv[0], line, lockDir, oneShots);
    for (pid_t child : children)
        ::kill(child, SIGKILL);
    for (pid_t child : children)
        ::waitpid(child, nullptr, 0);
    const std::vector<double> quiet = oneShotOpens(argv[0], line, lockDir, oneShots);
    if (crowded.empty() || quiet.empty()) {
        std::fputs("holderscan: the one-shot opens failed\n", stderr);
        return 1;
    }
    printRow(("one-shot open, " + std::to_string(extra) + " processes more").c_str(), crowded);
    printRow("one-shot open, without them", quiet);
    const double added = percentile(crowded, 0.5) - percentile(quiet, 0.5);
    std::printf("\nThe %d processes add %.3f ms to a one-shot open (median against median).\n",
                extra, added / 1e3);
    return 0;
}
