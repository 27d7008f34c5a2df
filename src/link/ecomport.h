#pragma once

#include <QString>

#include <stdexcept>

// A failure of the serial port. The message is what the operator reads: the failing step,
// then the Windows system error code of the failure, so the same fault reads the same on
// every platform. The detail names the device and what the system said.
class EComPort : public std::runtime_error
{
public:
    // Windows system error codes the failures are reported with.
    enum WinError : int {
        FileNotFound = 2,
        AccessDenied = 5,
        GeneralFailure = 31,
        InvalidParameter = 87,
    };

    EComPort(const QString &text, int winErrorCode, const QString &detail = {});

    QString message() const { return QString::fromUtf8(what()); }
    QString text() const { return m_text; }
    int winErrorCode() const { return m_winErrorCode; }
    QString detail() const { return m_detail; }

private:
    QString m_text;
    int m_winErrorCode;
    QString m_detail;
};
