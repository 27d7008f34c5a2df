// TComPort on Windows' own serial calls: the port opened with sharing denied, set with its
// device control block and time limits, purged, written, its waiting bytes counted and then
// read, each step synchronous, each failure with the system's own code.

#include "tcomport.h"

#include "ecomport.h"

#include <QElapsedTimer>
#include <QTimer>

#include <windows.h>

#include <algorithm>
#include <climits>

namespace {

HANDLE handleOf(void *handle)
{
    return static_cast<HANDLE>(handle);
}

// What the system says of an error code, in the user's language.
QString systemMessage(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString message =
        length ? QString::fromWCharArray(text, int(length)).trimmed() : QString::number(error);
    ::LocalFree(text);
    return message;
}

BYTE parityOf(TParityBits bits)
{
    switch (bits) {
    case TParityBits::prNone:
        return NOPARITY;
    case TParityBits::prOdd:
        return ODDPARITY;
    case TParityBits::prEven:
        return EVENPARITY;
    case TParityBits::prMark:
        return MARKPARITY;
    case TParityBits::prSpace:
        break;
    }
    return SPACEPARITY;
}

BYTE stopBitsOf(TStopBits bits)
{
    switch (bits) {
    case TStopBits::sbOneStopBit:
        return ONESTOPBIT;
    case TStopBits::sbOne5StopBits:
        return ONE5STOPBITS;
    case TStopBits::sbTwoStopBits:
        break;
    }
    return TWOSTOPBITS;
}

DWORD dtrControlOf(TDTRFlowControl control)
{
    switch (control) {
    case TDTRFlowControl::dtrDisable:
        return DTR_CONTROL_DISABLE;
    case TDTRFlowControl::dtrEnable:
        return DTR_CONTROL_ENABLE;
    case TDTRFlowControl::dtrHandshake:
        break;
    }
    return DTR_CONTROL_HANDSHAKE;
}

DWORD rtsControlOf(TRTSFlowControl control)
{
    switch (control) {
    case TRTSFlowControl::rtsDisable:
        return RTS_CONTROL_DISABLE;
    case TRTSFlowControl::rtsEnable:
        return RTS_CONTROL_ENABLE;
    case TRTSFlowControl::rtsHandshake:
        return RTS_CONTROL_HANDSHAKE;
    case TRTSFlowControl::rtsToggle:
        break;
    }
    return RTS_CONTROL_TOGGLE;
}

// The device control block of the settings, on top of what the driver holds.
void fillControlBlock(DCB &dcb, const TComSettings &settings)
{
    dcb.BaudRate = DWORD(settings.bitsPerSecond());
    dcb.ByteSize = BYTE(dataBitCount(settings.DataBits));
    dcb.Parity = parityOf(settings.Parity.Bits);
    dcb.StopBits = stopBitsOf(settings.StopBits);
    dcb.fBinary = TRUE;
    dcb.fParity = settings.Parity.Check ? TRUE : FALSE;
    dcb.fErrorChar = settings.Parity.Replace ? TRUE : FALSE;
    dcb.fOutxCtsFlow = settings.FlowControl.OutCTSFlow ? TRUE : FALSE;
    dcb.fOutxDsrFlow = settings.FlowControl.OutDSRFlow ? TRUE : FALSE;
    dcb.fDtrControl = dtrControlOf(settings.FlowControl.ControlDTR);
    dcb.fRtsControl = rtsControlOf(settings.FlowControl.ControlRTS);
    dcb.fOutX = settings.FlowControl.XonXoffOut ? TRUE : FALSE;
    dcb.fInX = settings.FlowControl.XonXoffIn ? TRUE : FALSE;
    dcb.fNull = settings.DiscardNull ? TRUE : FALSE;
    dcb.fAbortOnError = FALSE;
}

// A ReadFile returns at once with what waits; a WriteFile may take as long as the settings
// allow for the bytes.
COMMTIMEOUTS timeLimitsOf(const TComSettings &settings)
{
    COMMTIMEOUTS limits{};
    limits.ReadIntervalTimeout = MAXDWORD;
    limits.ReadTotalTimeoutMultiplier = 0;
    limits.ReadTotalTimeoutConstant = 0;
    limits.WriteTotalTimeoutMultiplier = DWORD(std::max(0, settings.Timeouts.WriteTotalMultiplier));
    limits.WriteTotalTimeoutConstant = DWORD(std::max(0, settings.Timeouts.WriteTotalConstant));
    return limits;
}

// The errors with which the system answers for a device that went away.
bool deviceWentAway(DWORD error)
{
    return error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_NOT_CONNECTED ||
           error == ERROR_FILE_NOT_FOUND || error == ERROR_ACCESS_DENIED ||
           error == ERROR_OPERATION_ABORTED;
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
    // A COM name, or any name of a device Windows opens (\\.\COM12): the open says what it
    // makes of it.
    if (name == m_port)
        return;
    if (name.isEmpty())
        throw std::invalid_argument("not a port name");
    const bool wasOpen = Connected();
    ClosePort();
    m_port = name;
    if (wasOpen)
        OpenPort();
}

QString TComPort::devicePath() const
{
    // Windows names the ports itself: COM10 and above only through the device namespace.
    return portNumber(m_port) ? QStringLiteral("\\\\.\\%1").arg(m_port) : m_port;
}

bool TComPort::Connected() const
{
    return m_handle != nullptr;
}

void TComPort::OpenPort()
{
    if (Connected())
        return;
    const QString device = devicePath();
    // No sharing: a port another program has open is the system's "access denied", code 5.
    const HANDLE handle =
        ::CreateFileW(reinterpret_cast<const wchar_t *>(device.utf16()),
                      GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        throw EComPort::openFailed(int(error),
                                   QStringLiteral("%1: %2").arg(device, systemMessage(error)));
    }
    m_handle = handle;
    ::SetupComm(handle, DWORD(std::max(0, m_settings.Buffer.InputSize)),
                DWORD(std::max(0, m_settings.Buffer.OutputSize)));
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle, &dcb))
        fail("GetCommState", ::GetLastError());
    fillControlBlock(dcb, m_settings);
    if (!::SetCommState(handle, &dcb))
        fail("SetCommState", ::GetLastError());
    COMMTIMEOUTS limits = timeLimitsOf(m_settings);
    if (!::SetCommTimeouts(handle, &limits))
        fail("SetCommTimeouts", ::GetLastError());
    // What the device sent while nobody listened is not part of any answer.
    if (!::PurgeComm(handle, PURGE_RXCLEAR | PURGE_RXABORT))
        fail("PurgeComm", ::GetLastError());
    m_seenWaiting = 0;
    m_unreadAtFailure.clear();
    // The bytes' arrival is noted while the exchange's wait lets the event loop run.
    m_arrivals = std::make_unique<QTimer>();
    m_arrivals->setTimerType(Qt::PreciseTimer);
    m_arrivals->setInterval(1);
    connect(m_arrivals.get(), &QTimer::timeout, this, &TComPort::lookForArrivals);
    m_arrivals->start();
}

void *TComPort::openHandle(const char *operation)
{
    if (!Connected())
        throw EComPort(QStringLiteral("%1: the com port is not open").arg(QLatin1String(operation)),
                       EComPort::GeneralFailure);
    m_unreadAtFailure.clear();
    return m_handle;
}

void TComPort::fail(const char *operation, unsigned long error)
{
    const QString detail = QStringLiteral("%1: %2").arg(devicePath(), systemMessage(error));
    // A step of the open that failed leaves no port open (the timer starts as the open's last
    // step); a device that went away leaves a handle that fails every call, so the port is
    // closed and the next exchange opens it afresh. Otherwise the port stays open, as a local
    // line's does, for the exchange to close.
    const bool opening = !m_arrivals;
    if (opening || deviceWentAway(error)) {
        ClosePort();
        if (!opening)
            Q_EMIT deviceLost();
    }
    throw EComPort::stepFailed(operation, int(error), detail);
}

void TComPort::lookForArrivals()
{
    if (!Connected())
        return;
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handleOf(m_handle), &errors, &status))
        return; // the exchange's next step says why
    if (qint64(status.cbInQue) > m_seenWaiting)
        m_replyClock.noteArrival();
    m_seenWaiting = status.cbInQue;
}

void TComPort::DiscardInput()
{
    const HANDLE handle = handleOf(openHandle("PurgeComm"));
    if (!::PurgeComm(handle, PURGE_RXCLEAR | PURGE_RXABORT))
        fail("PurgeComm", ::GetLastError());
    m_seenWaiting = 0;
}

void TComPort::WriteText(const QByteArray &text)
{
    const HANDLE handle = handleOf(openHandle("WriteFile"));
    QElapsedTimer clock;
    clock.start();
    DWORD written = 0;
    if (!::WriteFile(handle, text.constData(), DWORD(text.size()), &written, nullptr))
        fail("WriteFile", ::GetLastError());
    // The time limit ran out: what was not sent is dropped, not sent later.
    if (written < DWORD(text.size())) {
        ::PurgeComm(handle, PURGE_TXCLEAR | PURGE_TXABORT);
    } else if (!::FlushFileBuffers(handle)) {
        // Windows' drain: it returns once the driver has sent every byte.
        fail("WriteFile", ::GetLastError());
    }
    m_replyClock.start(clock.nsecsElapsed(), m_settings.lineTimeNs(text.size()));
}

int TComPort::WaitingCount()
{
    const HANDLE handle = handleOf(openHandle("ClearCommError"));
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handle, &errors, &status))
        fail("ClearCommError", ::GetLastError());
    // Bytes the timer has not seen came by now at the latest.
    if (qint64(status.cbInQue) > m_seenWaiting)
        m_replyClock.noteArrival();
    m_seenWaiting = status.cbInQue;
    m_replyClock.noteCount(m_settings.lineTimeNs(1));
    return int(std::min<qint64>(status.cbInQue, INT_MAX));
}

QByteArray TComPort::ReadWaiting(int count)
{
    const HANDLE handle = handleOf(openHandle("ReadFile"));
    if (count <= 0)
        return {};
    QByteArray data(count, '\0');
    DWORD read = 0;
    if (!::ReadFile(handle, data.data(), DWORD(count), &read, nullptr))
        fail("ReadFile", ::GetLastError());
    data.truncate(int(read));
    m_seenWaiting = std::max<qint64>(0, m_seenWaiting - read);
    return data;
}

void TComPort::ClosePort()
{
    if (!m_handle)
        return;
    m_arrivals.reset();
    ::CloseHandle(handleOf(m_handle));
    m_handle = nullptr;
    m_replyClock.stop();
}
