#include "tcomport.h"

#include "discovery/portscan.h"
#include "ecomport.h"
#include "guard/lineguard.h"
#include "guard/lockfiles.h"
#include "process/systemerror.h"
#include "qtlinesettings.h"
#include "ttyqueues.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

TComPort::TComPort(QList<PortEntry> portTable, QObject *parent)
    : QObject(parent)
    , m_portTable(std::move(portTable))
    , m_lockDir(QString::fromLatin1(kSystemLockDir))
{}

TComPort::~TComPort()
{
    ClosePort();
}

void TComPort::setPort(const QString &name)
{
    if (name == m_port)
        return;
    if (!portNumber(name) && !name.startsWith(u'/'))
        throw std::invalid_argument("not a port name: " + name.toStdString());
    const bool wasOpen = Connected();
    ClosePort();
    m_port = name;
    if (wasOpen)
        OpenPort();
}

QString TComPort::devicePath() const
{
    if (m_port.startsWith(u'/'))
        return m_port;
    for (const PortEntry &entry : m_portTable) {
        if (entry.name == m_port)
            return entry.devicePath;
    }
    return {};
}

bool TComPort::Connected() const
{
    return m_serial && m_serial->isOpen();
}

void TComPort::OpenPort()
{
    if (Connected())
        return;

    const QString device = devicePath();
    if (device.isEmpty())
        throw EComPort::openFailed(
            EComPort::FileNotFound,
            QStringLiteral("%1 names no serial device on this system.").arg(m_port));

    // Nothing touches the line until we know that no other program holds it.
    auto guard = LineGuard::take(device, m_lockDir, m_linkFolders);
    if (!guard)
        throw EComPort::openRefused(guard.error());

    auto serial = std::make_unique<QSerialPort>();
    serial->setPortName(device);
    // Bytes a device sends while the port sits open between exchanges pile up no further
    // than this; the driver's own queue holds the rest until it throttles the sender.
    serial->setReadBufferSize(std::max(0, m_settings.Buffer.InputSize));
    // Qt writes its lock file with the umask's mode; other programs must be able to read the
    // process number in it, and nobody else may write it.
    const mode_t umask = ::umask(022);
    const bool opened = serial->open(QIODevice::ReadWrite);
    ::umask(umask);
    if (!opened) {
        throw EComPort::openFailed(EComPort::codeFor(serial->error()),
                                   QStringLiteral("%1: %2").arg(device, serial->errorString()));
    }
    // The guard's descriptor and Qt's: a program that opened the line since the guard's look
    // would share the answer with us.
    if (auto alone = (*guard)->confirmAlone(2); !alone) {
        serial->close();
        throw EComPort::openRefused(alone.error());
    }

    // Linux has no driver queue sizes to ask for and no time limits to hand the driver:
    // the queue sizes are the driver's own, and the write limit is kept by WriteText.
    applyLineSettings(*serial, m_settings, m_modemLines, device);

    // What the device sent while nobody listened is not part of any answer.
    serial->clear(QSerialPort::Input);

    // Read at every open: an administrator may have lowered it since the port list was made.
    const std::optional<int> latency = latencyTimerOf(device);
    m_adapterHoldsMs = latency && *latency > 1 ? latency : std::nullopt;

    watch(*serial);
    m_serial = std::move(serial);
    m_guard = std::move(*guard);
    m_unreadAtFailure.clear();
}

void TComPort::watch(QSerialPort &serial)
{
    // A dead device makes Qt report a read error on every pass of the event loop, and Qt
    // keeps the port open. The check runs once, after Qt's own code has returned.
    connect(&serial, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || m_gonePending)
            return;
        m_gonePending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_gonePending = false;
                closeIfGone();
            },
            Qt::QueuedConnection);
    });
    connect(&serial, &QSerialPort::readyRead, this, &TComPort::noteArrival);
}

void TComPort::noteArrival()
{
    m_replyClock.noteArrival(m_adapterHoldsMs);
}

QSerialPort &TComPort::openSerial(const char *operation)
{
    // A port closed as its device went keeps what had come before, for this failure.
    if (!Connected())
        throw EComPort(QStringLiteral("%1: the com port is not open").arg(QLatin1String(operation)),
                       EComPort::GeneralFailure);
    m_unreadAtFailure.clear();
    m_serial->clearError();
    return *m_serial;
}

void TComPort::fail(const char *operation, const QString &reason)
{
    const QSerialPort::SerialPortError error =
        m_serial ? m_serial->error() : QSerialPort::NotOpenError;
    const QString detail = QStringLiteral("%1: %2").arg(
        devicePath(), reason.isEmpty() && m_serial ? m_serial->errorString() : reason);
    // What came before the failure, looked at before the port may close; an open port keeps
    // it for the next exchange.
    m_unreadAtFailure =
        m_serial && m_serial->isOpen() ? m_serial->peek(m_serial->bytesAvailable()) : QByteArray();
    closeIfGone();
    throw EComPort::stepFailed(operation, EComPort::codeFor(error), detail);
}

bool TComPort::deviceGone() const
{
    return lineHungUp(int(m_serial->handle()));
}

void TComPort::closeIfGone()
{
    if (!Connected() || !deviceGone())
        return;
    m_unreadAtFailure = m_serial->peek(m_serial->bytesAvailable());
    ClosePort();
    Q_EMIT deviceLost();
}

void TComPort::DiscardInput()
{
    QSerialPort &serial = openSerial("PurgeComm");
    if (!serial.clear(QSerialPort::Input))
        fail("PurgeComm");
}

void TComPort::WriteText(const QByteArray &text)
{
    QSerialPort &serial = openSerial("WriteFile");
    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = m_settings.writeTimeLimitMs(text.size());

    if (serial.write(text) != text.size())
        fail("WriteFile");
    while (serial.bytesToWrite() > 0) {
        const qint64 left = limitMs - clock.elapsed();
        if (left <= 0) {
            // The time limit ran out: what was not sent is dropped, not sent later.
            serial.clear(QSerialPort::Output);
            m_replyClock.start(clock.nsecsElapsed(), m_settings.lineTimeNs(text.size()));
            return;
        }
        if (!serial.waitForBytesWritten(int(left)) && serial.error() != QSerialPort::TimeoutError &&
            serial.error() != QSerialPort::NoError)
            fail("WriteFile");
    }
    drainOutput(serial, limitMs - clock.elapsed());
    m_replyClock.start(clock.nsecsElapsed(), m_settings.lineTimeNs(text.size()));
}

// The bytes have left the program; wait until the driver has put them on the line, and then
// until the transmitter has sent their last bit, where the reply times count from.
void TComPort::drainOutput(QSerialPort &serial, qint64 leftMs)
{
    const int fd = int(serial.handle());
    QDeadlineTimer deadline(leftMs > 0 ? leftMs : 0);
    for (;;) {
        const Expected<int, int> pending = m_queues.unsent(fd);
        if (!pending)
            fail("WriteFile", systemText(pending.error()));
        if (*pending <= 0) {
            // The queue is empty, so the driver's wait is bounded by its FIFO or chip, a few
            // character times; without flow control nothing holds the transmitter back.
            if (const Expected<void, int> drained = m_queues.drain(fd); !drained)
                fail("WriteFile", systemText(drained.error()));
            return;
        }
        if (deadline.hasExpired()) {
            serial.clear(QSerialPort::Output);
            return;
        }
        // A byte takes about a millisecond at 9600 bit/s.
        ::usleep(500);
    }
}

qint64 TComPort::systemQueued(QSerialPort &serial, const char *operation)
{
    const Expected<int, int> queued = m_queues.unread(int(serial.handle()));
    if (!queued)
        fail(operation, systemText(queued.error()));
    return *queued;
}

int TComPort::WaitingCount()
{
    QSerialPort &serial = openSerial("ClearCommError");
    const qint64 unnoted = systemQueued(serial, "ClearCommError");
    // Bytes the driver holds that the event loop has not seen came by now at the latest.
    if (unnoted > 0)
        noteArrival();
    m_replyClock.noteCount(m_settings.lineTimeNs(1));
    const qint64 waiting = serial.bytesAvailable() + unnoted;
    return int(std::min<qint64>(waiting, INT_MAX));
}

QByteArray TComPort::ReadWaiting(int count)
{
    QSerialPort &serial = openSerial("ReadFile");
    if (count <= 0)
        return {};
    // Pull in what the system holds now, without waiting for anything more to arrive. The
    // count may lie past the bound of Qt's buffer, which is lifted for as long as this takes.
    // The bound comes back on every way out: after a failure the port stays open, and a
    // chattering device would grow an unbounded buffer until the next exchange.
    struct BoundRestorer
    {
        QSerialPort &serial;
        qint64 bound;
        ~BoundRestorer() { serial.setReadBufferSize(bound); }
    } restorer{serial, serial.readBufferSize()};
    serial.setReadBufferSize(0);
    while (serial.bytesAvailable() < count && systemQueued(serial, "ReadFile") > 0) {
        if (!serial.waitForReadyRead(0))
            break;
    }
    if (serial.error() != QSerialPort::NoError && serial.error() != QSerialPort::TimeoutError)
        fail("ReadFile");
    const QByteArray data = serial.read(count);
    if (serial.error() != QSerialPort::NoError && serial.error() != QSerialPort::TimeoutError)
        fail("ReadFile");
    return data;
}

void TComPort::ClosePort()
{
    if (!m_serial)
        return;
    m_serial->disconnect(this);
    if (m_serial->isOpen())
        m_serial->close();
    m_serial.reset();
    m_guard.reset();
    m_replyClock.stop();
}
