#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

// An error as the operator reads it: the window's error box with its message and the detail
// behind "Show Details", and the lines a command-line program prints in the box's place.
struct ErrorReport
{
    int winErrorCode = 0; // the Windows system error code the message names; 0 where none
    QString message;      // the box's text
    QString detail;       // behind the box's "Show Details"; may be empty

    // What a terminal shows for the box: the message, then the detail on a line of its own.
    QString text() const;
};

// An exception that carries its report, as the port's errors do, so that code above the port
// reads the report without knowing which port threw.
class ReportedError : public std::runtime_error
{
public:
    explicit ReportedError(ErrorReport report);
    const ErrorReport &report() const { return m_report; }

private:
    ErrorReport m_report;
};

// The report of whatever was thrown: a reported error's own, any other exception's words.
ErrorReport reportOf(const std::exception_ptr &error);
