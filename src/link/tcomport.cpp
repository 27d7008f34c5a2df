#include "tcomport.h"

#include "ecomport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

int winErrorOf(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return EComPort::FileNotFound;
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError:
        return EComPort::AccessDenied;
    case QSerialPort::UnsupportedOperationError:
        return EComPort::InvalidParameter;
    default:
        return EComPort::GeneralFailure;
    }
}

QSerialPort::DataBits qtDataBits(TDataBits bits)
{
    switch (bits) {
    case TDataBits::dbFive:
        return QSerialPort::Data5;
    case TDataBits::dbSix:
        return QSerialPort::Data6;
    case TDataBits::dbSeven:
        return QSerialPort::Data7;
    case TDataBits::dbEight:
        break;
    }
    return QSerialPort::Data8;
}

QSerialPort::Parity qtParity(TParityBits bits)
{
    switch (bits) {
    case TParityBits::prOdd:
        return QSerialPort::OddParity;
    case TParityBits::prEven:
        return QSerialPort::EvenParity;
    case TParityBits::prMark:
        return QSerialPort::MarkParity;
    case TParityBits::prSpace:
        return QSerialPort::SpaceParity;
    case TParityBits::prNone:
        break;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits qtStopBits(TStopBits bits)
{
    switch (bits) {
    case TStopBits::sbOne5StopBits:
        return QSerialPort::OneAndHalfStop;
    case TStopBits::sbTwoStopBits:
        return QSerialPort::TwoStop;
    case TStopBits::sbOneStopBit:
        break;
    }
    return QSerialPort::OneStop;
}

QSerialPort::FlowControl qtFlowControl(const TComFlowControl &flow)
{
    if (flow.OutCTSFlow || flow.ControlRTS == TRTSFlowControl::rtsHandshake)
        return QSerialPort::HardwareControl;
    if (flow.XonXoffIn || flow.XonXoffOut)
        return QSerialPort::SoftwareControl;
    return QSerialPort::NoFlowControl;
}

#ifdef Q_OS_UNIX
// Sets or clears modem lines. A device without them (a pseudo-terminal) refuses the request,
// which is no failure: there is nothing to hold off.
bool setModemLines(int fd, int lines, bool on)
{
    if (lines == 0)
        return true;
    if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines) == 0)
        return true;
    return errno == ENOTTY || errno == EINVAL;
}
#endif

// Serial ports belong to a group (dialout on Debian); a user outside it may not open them.
QString accessDeniedAdvice(const QString &device)
{
#ifdef Q_OS_UNIX
    const QByteArray path = device.toLocal8Bit();
    if (::access(path.constData(), R_OK | W_OK) == 0 || errno != EACCES)
        return {};
    struct stat st
    {};
    const group *owner = ::stat(path.constData(), &st) == 0 ? ::getgrgid(st.st_gid) : nullptr;
    const QString group =
        owner ? QString::fromLocal8Bit(owner->gr_name) : QStringLiteral("dialout");
    return QStringLiteral("%1: permission denied. The port belongs to the group '%2'; add yourself "
                          "to it with 'sudo adduser $USER %2', then log in again.")
        .arg(device, group);
#else
    Q_UNUSED(device);
    return {};
#endif
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

TComPort::TComPort(QList<PortEntry> portTable, QObject *parent)
    : QObject(parent)
    , m_portTable(std::move(portTable))
{}

TComPort::~TComPort()
{
    ClosePort();
}

void TComPort::setPort(const QString &name)
{
    if (name == m_port)
        return;
    if (!portNumber(name))
        throw std::invalid_argument("not a port name: " + name.toStdString());
    const bool wasOpen = Connected();
    ClosePort();
    m_port = name;
    if (wasOpen)
        OpenPort();
}

QString TComPort::devicePath() const
{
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

    static const QString openFailed = QStringLiteral("Unable to open com port");
    const QString device = devicePath();
    if (device.isEmpty())
        throw EComPort(openFailed, EComPort::FileNotFound,
                       QStringLiteral("%1 names no serial device on this system.").arg(m_port));

    auto serial = std::make_unique<QSerialPort>();
    serial->setPortName(device);
    if (!serial->open(QIODevice::ReadWrite)) {
        const QString denied = accessDeniedAdvice(device);
        throw EComPort(openFailed, winErrorOf(serial->error()),
                       denied.isEmpty()
                           ? QStringLiteral("%1: %2").arg(device, serial->errorString())
                           : denied);
    }

#ifdef Q_OS_UNIX
    // The terminal's exclusive mode does not stop root, and other programs may not use the
    // same lock files: a lock on the open device keeps two users off one line.
    if (::flock(int(serial->handle()), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        serial->close();
        throw EComPort(
            openFailed, EComPort::AccessDenied,
            QStringLiteral("%1 is in use by another program (%2).").arg(device, systemText(error)));
    }
#endif

    // Linux has no driver queue sizes to ask for and no time limits to hand the driver:
    // the queue sizes are the driver's own, and the write limit is kept by WriteText.
    applyLineSettings(*serial, device);

    // What the device sent while nobody listened is not part of any answer.
    serial->clear(QSerialPort::Input);

    // A dead device makes Qt report a read error on every pass of the event loop, and Qt
    // keeps the port open. The check runs once, after Qt's own code has returned.
    connect(serial.get(), &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) {
                if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError ||
                    m_gonePending)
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
    m_serial = std::move(serial);
}

void TComPort::applyLineSettings(QSerialPort &serial, const QString &device)
{
    const TComFlowControl &flow = m_settings.FlowControl;
    bool applied = true;
#ifdef Q_OS_UNIX
    // Drop DTR and RTS first, so they are held off for as long as possible after the open.
    const int fd = int(serial.handle());
    int off = 0;
    int on = 0;
    (flow.ControlDTR == TDTRFlowControl::dtrDisable ? off : on) |= TIOCM_DTR;
    if (flow.ControlRTS == TRTSFlowControl::rtsDisable)
        off |= TIOCM_RTS;
    else if (flow.ControlRTS == TRTSFlowControl::rtsEnable)
        on |= TIOCM_RTS;
    applied = setModemLines(fd, off, false) && setModemLines(fd, on, true);
#endif
    const int rate = m_settings.bitsPerSecond();
    applied = applied && rate > 0 && serial.setBaudRate(rate) &&
              serial.setDataBits(qtDataBits(m_settings.DataBits)) &&
              serial.setParity(qtParity(m_settings.Parity.Bits)) &&
              serial.setStopBits(qtStopBits(m_settings.StopBits)) &&
              serial.setFlowControl(qtFlowControl(flow));
    if (applied)
        return;

    const QString reason =
        rate > 0 ? serial.errorString() : QStringLiteral("%1 bit/s is no baud rate").arg(rate);
    serial.close();
    throw EComPort(QStringLiteral("SetCommState function failed"), EComPort::InvalidParameter,
                   QStringLiteral("%1 refused the line settings: %2").arg(device, reason));
}

QSerialPort &TComPort::openSerial(const char *operation)
{
    if (!Connected())
        throw EComPort(QStringLiteral("%1: the com port is not open").arg(QLatin1String(operation)),
                       EComPort::GeneralFailure);
    m_serial->clearError();
    return *m_serial;
}

void TComPort::fail(const char *operation, const QString &reason)
{
    const QSerialPort::SerialPortError error =
        m_serial ? m_serial->error() : QSerialPort::NotOpenError;
    const QString detail = QStringLiteral("%1: %2").arg(
        devicePath(), reason.isEmpty() && m_serial ? m_serial->errorString() : reason);
    closeIfGone();
    throw EComPort(QStringLiteral("%1 function failed").arg(QLatin1String(operation)),
                   winErrorOf(error), detail);
}

bool TComPort::deviceGone() const
{
#ifdef Q_OS_UNIX
    // A hung-up terminal, or one whose device was unplugged, reports a hang-up or an error
    // when polled; a live one never does.
    pollfd pfd{int(m_serial->handle()), POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
    return m_serial->error() == QSerialPort::ResourceError;
#endif
}

void TComPort::closeIfGone()
{
    if (!Connected() || !deviceGone())
        return;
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
            return;
        }
        if (!serial.waitForBytesWritten(int(left)) && serial.error() != QSerialPort::TimeoutError &&
            serial.error() != QSerialPort::NoError)
            fail("WriteFile");
    }
    drainOutput(serial, limitMs - clock.elapsed());
}

// The bytes have left the program; wait until the driver has put them on the line.
void TComPort::drainOutput(QSerialPort &serial, qint64 leftMs)
{
#ifdef Q_OS_UNIX
    const int fd = int(serial.handle());
    QDeadlineTimer deadline(leftMs > 0 ? leftMs : 0);
    for (;;) {
        int pending = 0;
        if (::ioctl(fd, TIOCOUTQ, &pending) != 0)
            fail("WriteFile");
        if (pending <= 0)
            return;
        if (deadline.hasExpired()) {
            serial.clear(QSerialPort::Output);
            return;
        }
        // A byte takes about a millisecond at 9600 bit/s.
        ::usleep(500);
    }
#else
    Q_UNUSED(serial);
    Q_UNUSED(leftMs);
#endif
}

qint64 TComPort::systemQueued(QSerialPort &serial, const char *operation)
{
#ifdef Q_OS_UNIX
    int queued = 0;
    if (::ioctl(int(serial.handle()), FIONREAD, &queued) != 0)
        fail(operation, systemText(errno));
    return queued;
#else
    Q_UNUSED(serial);
    Q_UNUSED(operation);
    return 0;
#endif
}

int TComPort::WaitingCount()
{
    QSerialPort &serial = openSerial("ClearCommError");
    const qint64 waiting = serial.bytesAvailable() + systemQueued(serial, "ClearCommError");
    return int(std::min<qint64>(waiting, INT_MAX));
}

QByteArray TComPort::ReadWaiting(int count)
{
    QSerialPort &serial = openSerial("ReadFile");
    if (count <= 0)
        return {};
    // Pull in what the system holds now, without waiting for anything more to arrive.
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
}
