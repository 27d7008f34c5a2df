#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A QEMU guest booted from Debian's own kernel with real serial hardware: two 16550A UARTs
// (ttyS0, ttyS1) and an FT232 USB adapter (ttyUSB0) on an xHCI controller. Each device's far
// end is a pseudo-terminal on this machine, where a test plays the device. The guest sees this
// machine's / read-only under a layer of its own, so it runs the built programs as they are,
// and it runs the shell scripts it is handed one at a time.
class QemuGuest
{
public:
    // The adapter as QEMU's device_add plugs it in again after a device_del.
    static constexpr const char *kAdapterDevice =
        "usb-serial,chardev=adapter,id=adapter,bus=xhci.0,always-plugged=off";

    // Where its far ends are on this machine.
    enum class Line { Uart0, Uart1, Adapter };

    // A guest, booted from the kernel and initramfs in partsDir; null with the reason where it
    // cannot be had.
    static std::unique_ptr<QemuGuest> boot(const QString &partsDir, QString *whyNot);
    ~QemuGuest();
    QemuGuest(const QemuGuest &) = delete;
    QemuGuest &operator=(const QemuGuest &) = delete;

    // The pseudo-terminal on this machine that is the far end of line.
    QString farEnd(Line line) const { return m_farEnds.value(line); }
    // "KVM" or "TCG" (software emulation).
    QString accelerator() const { return m_accelerator; }
    // How long the boot took, from QEMU's start to the guest's first command, in ms.
    qint64 bootMs() const { return m_bootMs; }

    struct Result
    {
        int status = -1; // -1: it did not end in time
        QString output;  // its standard output and error, interleaved
    };
    // Runs script in the guest's shell and waits for it.
    Result run(const QString &script, int timeoutMs = 60000);
    // A command to QEMU's monitor (device_del, device_add, ...); what the monitor answered.
    QString monitor(const QString &command);

private:
    QemuGuest() = default;
    bool start(const QString &partsDir, const QString &accelerator, int bootTimeoutMs,
               QString *whyNot);
    void shutDown();

    QTemporaryDir m_shared;
    QProcess m_qemu;
    QMap<Line, QString> m_farEnds;
    QString m_accelerator;
    qint64 m_bootMs = 0;
    int m_next = 0;
};
