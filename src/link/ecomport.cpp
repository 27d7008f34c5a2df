#include "ecomport.h"

EComPort::EComPort(const QString &text, int winErrorCode, const QString &detail)
    : std::runtime_error(
          QStringLiteral("%1 (win error code: %2)").arg(text).arg(winErrorCode).toStdString())
    , m_text(text)
    , m_winErrorCode(winErrorCode)
    , m_detail(detail)
{}
