#pragma once

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>

// A host name looked up on a thread that nobody waits for. A resolver that never answers holds
// up neither a stop nor the program's end: Qt's own look-up runs in a pool that the program
// waits for at exit, for as long as the resolver's own time-outs take (twenty seconds and more).
// An address written out (127.0.0.1, ::1) is taken as it stands, with no thread at all.
struct NameLookup
{
    // NoAnswer: the resolver found no server that answered (getaddrinfo's EAI_AGAIN).
    enum class Outcome { Found, NoSuchHost, NoAnswer, Failed, TimedOut, Stopped };

    Outcome outcome = Outcome::Failed;
    QList<QHostAddress> addresses; // in the resolver's order, when found
    QString reason;                // the resolver's words, when it failed

    // Waits until the resolver answers, the deadline passes or stopped() says so, which is
    // asked every pollMs.
    static NameLookup of(const QString &host, const QDeadlineTimer &deadline,
                         const std::function<bool()> &stopped, int pollMs);
};
