/*
 * Keeps the run's CSV log: open prepares the file and its header before any press, and add appends
 * one row per exchange.
 */
#include "logsink.h"

#include "commandline/parseerror.h"
#include "common/printline.h"

LogSink::LogSink(QString path, bool outputClosed)
    : m_path(std::move(path))
    , m_outputClosed(outputClosed)
{}

Expected<void, Failure> LogSink::open()
{
    if (m_path == QLatin1String("-") && m_outputClosed)
        return failed(ExitStatus::LogFailure,
                      QStringLiteral("cannot write the log to standard output: "
                                     "it is closed; nothing was sent"));
    if (const auto opened = m_log.open(m_path); !opened)
        return Unexpected{commandLineRefusal(opened.error().text())};
    // The header goes out while nothing has been pressed yet, which is what lets the message say
    // that nothing was sent.
    if (const auto written = m_log.writeHeaderIfNew(); !written) {
        if (m_log.readerGone())
            return failed(ExitStatus::OutputGone, {});
        return failed(written.error().status,
                      QStringLiteral("%1; nothing was sent").arg(written.error().text()));
    }
    return {};
}

Expected<void, Failure> LogSink::add(const PressedExchange &exchange)
{
    // A reader that has left, as with "--log - | head", ends the run as OutputGone without text;
    // other failures pass on unchanged.
    if (const auto logged = m_log.append(exchange.row); !logged)
        return m_log.readerGone() ? failed(ExitStatus::OutputGone, {}) : logged;
    return {};
}
