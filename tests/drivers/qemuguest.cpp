/*
 * Boots a Linux guest in QEMU and runs shell scripts in it, with the host's root shared read-only
 * and a scratch folder shared writable. Control passes through files in that folder: booted says
 * the guest is up, cmd.N and limit.N carry a script in, rc.N and out.N bring its status and output
 * back, and stop asks for the end. QEMU's own output names the pseudo-terminals at the far ends of
 * the serial lines, so a boot counts only once all three are known. Plugging and unplugging
 * devices goes through the monitor socket, beside the scripts.
 */
#include "qemuguest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// Waits for the guest to make path, reading what QEMU says meanwhile into said.
bool waitFor(const QString &path, int timeoutMs, QProcess &qemu, QByteArray &said)
{
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(path)) {
        if (clock.elapsed() > timeoutMs || qemu.state() == QProcess::NotRunning)
            return false;
        // Serves as the pause between two looks at path, at most 10 ms, and keeps QEMU's output
        // flowing meanwhile.
        qemu.waitForReadyRead(10);
        said += qemu.readAll();
    }
    // The loop may end, or never start, with output still unread; start() needs the
    // pseudo-terminal lines in it.
    said += qemu.readAll();
    return true;
}

} // namespace

std::unique_ptr<QemuGuest> QemuGuest::boot(const QString &partsDir, QString *whyNot)
{
    if (QStandardPaths::findExecutable(QStringLiteral("qemu-system-x86_64")).isEmpty()) {
        *whyNot = QStringLiteral("qemu-system-x86_64 is not installed (scripts/setup.sh --tests)");
        return nullptr;
    }
    if (!QFile::exists(partsDir + QStringLiteral("/vmlinuz"))) {
        *whyNot = QStringLiteral("the guest's kernel is missing in %1 (tests/drivers/make-guest.sh "
                                 "makes it)")
                      .arg(partsDir);
        return nullptr;
    }
    // Debian's kernel can hang under a nested hypervisor's KVM: KVM gets one try, bounded.
    std::unique_ptr<QemuGuest> guest(new QemuGuest);
    if (::access("/dev/kvm", R_OK | W_OK) == 0 &&
        guest->start(partsDir, QStringLiteral("kvm"), 20000, whyNot))
        return guest;
    // A fresh object has its own scratch folder and far ends, so the second try never meets the
    // stop file of the first. If it fails too, its reason replaces the first one in whyNot.
    guest.reset(new QemuGuest);
    if (guest->start(partsDir, QStringLiteral("tcg"), 120000, whyNot))
        return guest;
    return nullptr;
}

bool QemuGuest::start(const QString &partsDir, const QString &accelerator, int bootTimeoutMs,
                      QString *whyNot)
{
    if (!m_shared.isValid()) {
        *whyNot = QStringLiteral("no scratch folder for the guest");
        return false;
    }
    const QString shared = m_shared.path();
    // With panic=-1 a kernel panic reboots at once, and -no-reboot turns that into QEMU's exit, so
    // waitFor() gives up early instead of sitting out the boot time. The chardev ids uart0, uart1
    // and adapter come back as labels in QEMU's output and are matched below. wait=off lets the
    // guest boot before anyone connects to the monitor.
    QStringList arguments = {
        "-nodefaults", "-display", "none", "-nic", "none", "-no-reboot", "-m", "1024", "-smp", "2",
        "-accel", accelerator, "-kernel", partsDir + "/vmlinuz", "-initrd",
        partsDir + "/initramfs.cpio.gz",
        // The kernel says nothing on a console: every serial port belongs to the tests.
        "-append", "quiet loglevel=3 panic=-1", "-fsdev",
        "local,id=host,path=/,readonly=on,security_model=none,multidevs=remap", "-device",
        "virtio-9p-pci,fsdev=host,mount_tag=host", "-fsdev",
        "local,id=shared,path=" + shared + ",security_model=none", "-device",
        "virtio-9p-pci,fsdev=shared,mount_tag=shared", "-chardev", "pty,id=uart0", "-device",
        "isa-serial,chardev=uart0,index=0", "-chardev", "pty,id=uart1", "-device",
        "isa-serial,chardev=uart1,index=1", "-device", "qemu-xhci,id=xhci",
        // The adapter is plugged in while its far end is open, and pulled out when it closes.
        "-chardev", "pty,id=adapter", "-device", kAdapterDevice, "-monitor",
        "unix:" + shared + "/monitor,server=on,wait=off"};
    if (accelerator == QLatin1String("tcg"))
        arguments << "-cpu"
                  << "max";
    // One stream for both channels: the pseudo-terminal lines are found on either, and QEMU's
    // errors reach the failure message.
    m_qemu.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    m_qemu.start(QStringLiteral("qemu-system-x86_64"), arguments);
    if (!m_qemu.waitForStarted(10000)) {
        *whyNot = QStringLiteral("qemu-system-x86_64 did not start: %1").arg(m_qemu.errorString());
        return false;
    }
    QByteArray output;
    const bool booted = waitFor(shared + "/booted", bootTimeoutMs, m_qemu, output);
    const QString said = QString::fromLocal8Bit(output);
    // For example, "char device redirected to /dev/pts/5 (label uart0)" makes /dev/pts/5 the far
    // end of Uart0.
    static const QRegularExpression redirected(
        QStringLiteral("char device redirected to (\\S+) \\(label (\\w+)\\)"));
    for (auto match = redirected.globalMatch(said); match.hasNext();) {
        const auto found = match.next();
        const QString label = found.captured(2);
        const Line line = label == "uart0"   ? Line::Uart0
                          : label == "uart1" ? Line::Uart1
                                             : Line::Adapter;
        m_farEnds.insert(line, found.captured(1));
    }
    if (!booted || m_farEnds.size() != 3) {
        *whyNot =
            QStringLiteral("the guest did not boot under %1 within %2 s%3: %4")
                .arg(accelerator.toUpper())
                .arg(bootTimeoutMs / 1000)
                .arg(m_qemu.state() == QProcess::NotRunning
                         ? QStringLiteral(" (QEMU ended with status %1)").arg(m_qemu.exitCode())
                         : QString())
                .arg(said.trimmed());
        // Comes after the message is built, so that an exit status in it is from a QEMU that ended
        // by itself.
        shutDown();
        return false;
    }
    m_bootMs = clock.elapsed();
    m_accelerator = accelerator.toUpper();
    return true;
}

// Runs before the members are destroyed, while the scratch folder still stands to take the stop
// file.
QemuGuest::~QemuGuest()
{
    shutDown();
}

void QemuGuest::shutDown()
{
    if (m_qemu.state() == QProcess::NotRunning)
        return;
    // The file's presence is the request; its content stays empty. A guest that has not gone down
    // after 5 s is killed.
    QFile stop(m_shared.filePath(QStringLiteral("stop")));
    stop.open(QIODevice::WriteOnly);
    stop.close();
    if (!m_qemu.waitForFinished(5000)) {
        m_qemu.kill();
        m_qemu.waitForFinished(3000);
    }
}

QemuGuest::Result QemuGuest::run(const QString &script, int timeoutMs)
{
    // A number of its own for each run keeps a late rc or out file of an earlier script from being
    // taken for this one's.
    const int n = m_next++;
    const QString command = m_shared.filePath(QStringLiteral("cmd.%1").arg(n));
    {
        // The guest ends the command itself when its time is up, with whatever it started.
        QFile limit(m_shared.filePath(QStringLiteral("limit.%1").arg(n)));
        if (!limit.open(QIODevice::WriteOnly))
            return {};
        // In seconds, so 1500 ms is written as 1.500. The limit must lie there before the script
        // does, since the script's arrival starts the run.
        limit.write(QByteArray::number(double(timeoutMs) / 1000, 'f', 3));
    }
    {
        QFile file(command + ".part");
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(script.toUtf8());
    }
    // The guest takes the script once it is whole.
    QFile::rename(command + ".part", command);
    const QString status = m_shared.filePath(QStringLiteral("rc.%1").arg(n));
    Result result;
    QByteArray said;
    QElapsedTimer took;
    took.start();
    // Room for the guest to end it and say so, with timeout's status (124, or 137 where it had
    // to be killed): a command that did not end in time.
    constexpr int kEndingMs = 5000;
    if (waitFor(status, timeoutMs + kEndingMs, m_qemu, said)) {
        QFile rc(status);
        rc.open(QIODevice::ReadOnly);
        const int ended = rc.readAll().trimmed().toInt();
        // A script may itself exit with 124 or 137, so the clock decides: with a limit of 1500 ms,
        // 124 after 1600 ms becomes -1, while 124 after 200 ms stays 124.
        const bool endedByGuest = (ended == 124 || ended == 137) && took.elapsed() >= timeoutMs;
        result.status = endedByGuest ? -1 : ended;
    }
    // Read even when no status came, so that a failure message can show how far the script got.
    QFile output(m_shared.filePath(QStringLiteral("out.%1").arg(n)));
    if (output.open(QIODevice::ReadOnly))
        result.output = QString::fromUtf8(output.readAll());
    return result;
}

QString QemuGuest::monitor(const QString &command)
{
    QLocalSocket socket;
    socket.connectToServer(m_shared.filePath(QStringLiteral("monitor")));
    if (!socket.waitForConnected(3000))
        return QStringLiteral("no monitor: %1").arg(socket.errorString());
    socket.write(command.toUtf8() + "\n");
    socket.waitForBytesWritten(1000);
    // The monitor echoes the command and prompts again once it is done.
    QByteArray said;
    QElapsedTimer clock;
    clock.start();
    // The first prompt greets the connection and the second follows the command. After 5 s
    // whatever has arrived is returned.
    while (clock.elapsed() < 5000 && said.count("(qemu)") < 2) {
        socket.waitForReadyRead(100);
        said += socket.readAll();
    }
    return QString::fromUtf8(said);
}
