#pragma once

#include "exchange/errorreport.h"
#include "guard/linerefusal.h"

#ifndef _WIN32
#include <QSerialPort>
#endif
#include <QString>

// A failure of the serial port. The message is what the operator reads: the failing step,
// then the Windows system error code of the failure, so the same fault reads the same on
// every platform. The detail names the device and what the system said.
class EComPort : public ReportedError
{
public:
    // Windows system error codes the failures are reported with.
    enum WinError : int {
        FileNotFound = 2,
        AccessDenied = 5,
        GeneralFailure = 31,
        InvalidParameter = 87,
        // A line another machine serves: the Windows Sockets codes of the same cases.
        NetworkUnreachable = 10051,
        TimedOut = 10060,
        ConnectionRefused = 10061,
        HostUnreachable = 10065,
        HostNotFound = 11001,
        NoNameServerAnswer = 11002, // WSATRY_AGAIN
        // TLS through Windows' Schannel: SEC_E_INTERNAL_ERROR, SEC_E_UNTRUSTED_ROOT,
        // SEC_E_WRONG_PRINCIPAL, SEC_E_CERT_EXPIRED, as the signed numbers %d writes.
        TlsFailed = int(0x80090304u),
        TlsUnknownAuthority = int(0x80090325u),
        TlsWrongName = int(0x80090322u),
        TlsExpired = int(0x80090328u),
    };

    EComPort(const QString &text, int winErrorCode, const QString &detail = {});

    // The failed open's message with the code of why: the one place where a guard's refusal or
    // Qt's error at the open becomes what the operator reads.
    static EComPort openFailed(int winErrorCode, const QString &detail);
    static EComPort openRefused(const LineRefusal &refusal);
    // "SetCommState function failed", "ReadFile function failed": a step of the open or of an
    // exchange that the system refused.
    static EComPort stepFailed(const char *operation, int winErrorCode, const QString &detail);
#ifndef _WIN32
    // The code of a Qt serial port error.
    static int codeFor(QSerialPort::SerialPortError error);
#endif

    QString message() const
    {
        return report().message;
    }
    QString text() const
    {
        return m_text;
    }
    int winErrorCode() const
    {
        return report().winErrorCode;
    }
    QString detail() const
    {
        return report().detail;
    }

private:
    QString m_text; // the message without its code
};
