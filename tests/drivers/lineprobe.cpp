// What the driver tests run inside the guest to hold a line as another program would and to
// watch what a press does to it, without opening the line themselves:
//   lineprobe hold DEVICE open|flock|exclusive   holds the line with DTR and RTS lowered at
//       115200 bit/s, prints its line's state, and prints it again at every SIGUSR1
//   lineprobe mcr BASE                           the 16550's modem control register at the I/O
//       port BASE+4, read through /dev/port (the tty is not touched)
//   lineprobe watch DEVICE [BASE] -- COMMAND...  runs COMMAND and then prints how often the
//       device was opened meanwhile and every control request sent to a USB device of bus 1;
//       with BASE, every change of the 16550's line and modem control registers meanwhile
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_report = 0;

void printState(int fd)
{
    termios line{};
    int modem = 0;
    if (::tcgetattr(fd, &line) != 0 || ::ioctl(fd, TIOCMGET, &modem) != 0) {
        std::printf("state unreadable: %s\n", std::strerror(errno));
    } else {
        std::printf("state speed=%u cflag=%#o iflag=%#o oflag=%#o lflag=%#o dtr=%d rts=%d\n",
                    unsigned(::cfgetospeed(&line)), unsigned(line.c_cflag), unsigned(line.c_iflag),
                    unsigned(line.c_oflag), unsigned(line.c_lflag), (modem & TIOCM_DTR) ? 1 : 0,
                    (modem & TIOCM_RTS) ? 1 : 0);
    }
    std::fflush(stdout);
}

int hold(const char *device, const std::string &how)
{
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::printf("open failed: %s\n", std::strerror(errno));
        return 1;
    }
    termios line{};
    ::tcgetattr(fd, &line);
    ::cfmakeraw(&line);
    ::cfsetispeed(&line, B115200);
    ::cfsetospeed(&line, B115200);
    line.c_cflag |= CLOCAL | CREAD;
    const int lowered = TIOCM_DTR | TIOCM_RTS;
    const bool ok = ::tcsetattr(fd, TCSANOW, &line) == 0 && ::ioctl(fd, TIOCMBIC, &lowered) == 0 &&
                    (how != "flock" || ::flock(fd, LOCK_EX | LOCK_NB) == 0) &&
                    (how != "exclusive" || ::ioctl(fd, TIOCEXCL) == 0);
    if (!ok) {
        std::printf("hold failed: %s\n", std::strerror(errno));
        return 1;
    }
    struct sigaction report
    {};
    report.sa_handler = [](int) { g_report = 1; };
    ::sigaction(SIGUSR1, &report, nullptr);
    printState(fd);
    for (;;) {
        ::pause();
        if (g_report) {
            g_report = 0;
            printState(fd);
        }
    }
}

// A register of the 16550 at base, read through /dev/port: -1 where it cannot be read.
int uartRegister(long base, int offset)
{
    static const int ports = ::open("/dev/port", O_RDONLY | O_CLOEXEC);
    unsigned char value = 0;
    return ports >= 0 && ::pread(ports, &value, 1, base + offset) == 1 ? value : -1;
}
constexpr int kLineControl = 3;  // word length, stop bits, parity, divisor latch
constexpr int kModemControl = 4; // DTR bit 0, RTS bit 1

int mcr(const char *base)
{
    const int value = uartRegister(std::strtol(base, nullptr, 0), kModemControl);
    if (value < 0) {
        std::printf("mcr unreadable: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("mcr=%#04x\n", value);
    return 0;
}

// usbmon's text lines: "... S Co:1:002:0 s 40 01 0303 0000 0000 0": a control request out,
// its type, request, value, index and length.
void printUsbControls(int monitor, std::string &pending)
{
    char buffer[8192];
    for (ssize_t got; (got = ::read(monitor, buffer, sizeof buffer)) > 0;)
        pending.append(buffer, size_t(got));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        const std::string line = pending.substr(0, end);
        const size_t at = line.find(" S Co:");
        if (at == std::string::npos)
            continue;
        const size_t setup = line.find(" s ", at);
        if (setup != std::string::npos)
            std::printf("usb control %s\n", line.substr(setup + 3, 22).c_str());
    }
}

int watch(const char *device, long uartBase, char **command)
{
    const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (opens < 0 || ::inotify_add_watch(opens, device, IN_OPEN) < 0) {
        std::printf("watch failed: %s\n", std::strerror(errno));
        return 1;
    }
    const int monitor =
        ::open("/sys/kernel/debug/usb/usbmon/1u", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string pending;
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(command[0], command);
        ::_exit(127);
    }
    int status = 0;
    int lastLcr = -1;
    int lastMcr = -1;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (monitor >= 0)
            printUsbControls(monitor, pending);
        if (uartBase > 0) {
            const int lcr = uartRegister(uartBase, kLineControl);
            const int mcr = uartRegister(uartBase, kModemControl);
            if (lcr != lastLcr || mcr != lastMcr)
                std::printf("uart lcr=%#04x mcr=%#04x\n", lcr, mcr);
            lastLcr = lcr;
            lastMcr = mcr;
        }
        // Often enough for a press's 100 ms with the line open, and the press keeps its CPU.
        ::usleep(uartBase > 0 ? 1000 : 2000);
    }
    // usbmon hands a request over only once it was done; give it the time to.
    ::usleep(100000);
    if (monitor >= 0)
        printUsbControls(monitor, pending);
    int count = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = ::read(opens, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            count += (event->mask & IN_OPEN) ? 1 : 0;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    std::printf("opens %d\nexit %d\n", count, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A line at a time: the command it watches writes to the same file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "hold" && argc == 4)
        return hold(argv[2], argv[3]);
    if (verb == "mcr" && argc == 3)
        return mcr(argv[2]);
    if (verb == "watch" && argc > 4 && std::strcmp(argv[3], "--") == 0)
        return watch(argv[2], 0, argv + 4);
    if (verb == "watch" && argc > 5 && std::strcmp(argv[4], "--") == 0)
        return watch(argv[2], std::strtol(argv[3], nullptr, 0), argv + 5);
    std::fprintf(stderr, "usage: lineprobe hold DEVICE open|flock|exclusive | mcr BASE | "
                         "watch DEVICE [BASE] -- COMMAND...\n");
    return 2;
}
