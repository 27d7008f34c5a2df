/*
 * Gathers one reading per exchange in memory and has a separate plotter program draw them when the
 * run ends. open checks the helper and the target path, so that a plot that cannot be made is
 * refused before the first press, and takes the start time that the title shows. finish sends
 * title and readings through the helper's standard input and waits for it.
 */
#include "plotsink.h"

#include "commandline/parseerror.h"
#include "common/escapes.h"
#include "records/logpath.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

namespace {

// Next to this program in the build tree, else where it is installed.
QString plotterPath()
{
    const QString besideUs =
        QCoreApplication::applicationDirPath() + QStringLiteral("/protokoll-plot");
    // The installed path is returned unchecked; open tests whichever of the two comes back.
    return QFileInfo(besideUs).isExecutable() ? besideUs : QStringLiteral(PROTOKOLL_PLOT_BINARY);
}

// The reading of an exchange, in the series of its button or telegram.
Reading readingOf(const Step &step, const LogRow &row)
{
    // A value of "21.47" gives the number 21.47, while the empty value of an answer without a
    // number fails to convert and gives nullopt, so it is not taken for a reading of 0.
    bool isNumber = false;
    const double value = row.value.toDouble(&isNumber);
    const QString series = step.button ? QStringLiteral("%1/%2 %3")
                                             .arg(step.button->caption)
                                             .arg(step.button->column)
                                             .arg(QString::fromLatin1(row.telegram))
                                       : QStringLiteral("send %1").arg(escape(row.telegram));
    return {series, row.elapsedS, row.outcome,
            isNumber ? std::optional<double>(value) : std::nullopt};
}

} // namespace

PlotSink::PlotSink(QString path, QString port, QString comName)
    : m_path(std::move(path))
    , m_port(std::move(port))
    , m_comName(std::move(comName))
{}

Expected<void, Failure> PlotSink::open()
{
    if (!QFileInfo(plotterPath()).isExecutable())
        return Unexpected{
            commandLineRefusal(QStringLiteral("cannot draw the plot %1: its helper %2 is missing")
                                   .arg(m_path, plotterPath()))};
    if (const auto may = mayWriteWholeFile(m_path); !may)
        return Unexpected{commandLineRefusal(
            QStringLiteral("cannot write the plot %1: %2").arg(m_path, may.error()))};
    m_started = QDateTime::currentDateTime();
    return {};
}

Expected<void, Failure> PlotSink::add(const PressedExchange &exchange)
{
    m_readings.append(readingOf(exchange.step, exchange.row));
    return {};
}

Expected<void, Failure> PlotSink::finish(const RunOutcome &run)
{
    const QString plotter = plotterPath();
    const auto plotFailed = [&](const QString &why) {
        return failed(ExitStatus::LogFailure,
                      QStringLiteral("cannot draw the plot %1: %2").arg(m_path, why));
    };
    QProcess plot;
    // The helper's own words on standard error reach the user directly, since the failure returned
    // here only names the program.
    plot.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    plot.start(plotter, {m_path});
    if (!plot.waitForStarted())
        return plotFailed(QStringLiteral("cannot start %1").arg(plotter));
    plot.write(readingsAsText(m_readings, title(run)));
    // The helper reads its input to the end before it draws; without the close it would wait on
    // until the timeout.
    plot.closeWriteChannel();
    // Waits up to a minute. The exit code counts only after a normal exit, so a crash is ruled out
    // first.
    if (!plot.waitForFinished(60000) || plot.exitStatus() != QProcess::NormalExit ||
        plot.exitCode() != 0)
        return plotFailed(QStringLiteral("%1 failed").arg(plotter));
    return {};
}

// The port as named, with the device it stands for, and the start.
QString PlotSink::title(const RunOutcome &run) const
{
    // COM3 on /dev/ttyUSB0 reads "COM3 (/dev/ttyUSB0)". With no device path from the run, the port
    // as named stands in, and an equal COM name is not repeated: "COM3", not "COM3 (COM3)".
    const QString device = run.devicePath.isEmpty() ? m_port : run.devicePath;
    const QString where = m_comName.isEmpty() || m_comName == device
                              ? device
                              : QStringLiteral("%1 (%2)").arg(m_comName, device);
    return QStringLiteral("protokoll-cli on %1, %2")
        .arg(where, m_started.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}
