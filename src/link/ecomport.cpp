/*
 * Builds the error an operator reads from a failing step and a Windows code. Guard refusals are
 * mapped to a code here, and the static makers all end in the constructor, which appends that code
 * to the wording.
 */
#include "ecomport.h"

// The code is filled in after text, so text must hold no place marker such as %1.
EComPort::EComPort(const QString &text, int winErrorCode, const QString &detail)
    : ReportedError({winErrorCode,
                     QStringLiteral("%1 (win error code: %2)").arg(text).arg(winErrorCode), detail})
    , m_text(text)
{}

EComPort EComPort::openFailed(int winErrorCode, const QString &detail)
{
    return EComPort(QStringLiteral("Unable to open com port"), winErrorCode, detail);
}

EComPort EComPort::stepFailed(const char *operation, int winErrorCode, const QString &detail)
{
    // "SetCommState" with 87 gives "SetCommState function failed (win error code: 87)".
    return EComPort(QStringLiteral("%1 function failed").arg(QLatin1String(operation)),
                    winErrorCode, detail);
}

EComPort EComPort::openRefused(const LineRefusal &refusal)
{
    switch (refusal.reason) {
    case LineRefusal::Reason::NoDevice:
        return openFailed(FileNotFound, refusal.detail);
    case LineRefusal::Reason::Held:
        return openFailed(AccessDenied, refusal.detail);
    case LineRefusal::Reason::Failed:
        break;
    }
    return openFailed(GeneralFailure, refusal.detail);
}

#ifndef _WIN32
int EComPort::codeFor(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return FileNotFound;
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError:
        return AccessDenied;
    case QSerialPort::UnsupportedOperationError:
        return InvalidParameter;
    // Even NoError ends up as 31, so ask only after a failure.
    default:
        return GeneralFailure;
    }
}
#endif
