/*
 * Builds a delayed network line by running a script with "up" and takes it down again with "down",
 * both given the same name and scratch folder. The constructor checks its needs first and leaves
 * the reason in whyNot() when one fails. atDesk() and atBench() run nothing: they only put "ip
 * netns exec" and the namespace before a command.
 */
#include "farline.h"

#include <QStandardPaths>

#include <unistd.h>

namespace {

QString script()
{
    return QStringLiteral(FARLINE_SCRIPT);
}

} // namespace

// The process id keeps test programs running side by side apart: process 1234 with 50 ms gets
// pf1234x50.
FarLine::FarLine(int roundTripMs)
    : m_name(QStringLiteral("pf%1x%2").arg(::getpid()).arg(roundTripMs))
{
    if (::getuid() != 0) {
        m_whyNot = QStringLiteral("needs root, for network namespaces of the test's own");
        return;
    }
    for (const char *tool : {"wirefilter", "vde_switch", "ip"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            m_whyNot = QStringLiteral("%1 is not installed (scripts/setup.sh --tests installs it)")
                           .arg(QString::fromLatin1(tool));
            return;
        }
    }
    QProcess up;
    up.setProcessChannelMode(QProcess::MergedChannels);
    // Half the round trip, in whole milliseconds, goes to the script: 50 gives 25, and 25 gives
    // 12.
    up.start(QStringLiteral("bash"), {script(), QStringLiteral("up"), m_name,
                                      QString::number(roundTripMs / 2), m_scratch.path()});
    if (!up.waitForFinished(30000) || up.exitCode() != 0)
        m_whyNot = QStringLiteral("the far line did not come up: ") +
                   QString::fromLocal8Bit(up.readAll()).trimmed();
}

FarLine::~FarLine()
{
    // Runs after a failed start as well, so that a partly built line also gets its "down".
    QProcess down;
    down.start(QStringLiteral("bash"),
               {script(), QStringLiteral("down"), m_name, m_scratch.path()});
    down.waitForFinished(30000);
}

QStringList FarLine::atDesk(const QString &program, const QStringList &arguments) const
{
    return QStringList{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
                       m_name + QStringLiteral("-desk"), program} +
           arguments;
}

QStringList FarLine::atBench(const QString &program, const QStringList &arguments) const
{
    return QStringList{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
                       m_name + QStringLiteral("-bench"), program} +
           arguments;
}
