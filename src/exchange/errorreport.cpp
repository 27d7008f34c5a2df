/*
 * Turns whatever was thrown into a report for the operator, keeping message, detail and code where
 * the exception carries them.
 */
#include "errorreport.h"

#include <utility>

QString ErrorReport::text() const
{
    return detail.isEmpty() ? message : message + u'\n' + detail;
}

ReportedError::ReportedError(ErrorReport report)
    : std::runtime_error(report.message.toStdString())
    , m_report(std::move(report))
{}

ErrorReport reportOf(const std::exception_ptr &error)
{
    try {
        // ReportedError must be caught before std::exception, its base, or its code and detail
        // would be lost.
        std::rethrow_exception(error);
    } catch (const ReportedError &reported) {
        return reported.report();
    } catch (const std::exception &other) {
        return {0, QString::fromUtf8(other.what()), {}};
    } catch (...) {
        return {0, QStringLiteral("An unknown error occurred."), {}};
    }
}
