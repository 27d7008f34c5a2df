/*
 * Plays the device in memory: writing queues the reply, counting lets late bytes in behind the
 * count, and closing drops what is unread.
 */
#include "scriptedport.h"

#include <stdexcept>

void ScriptedPort::step(const QString &call)
{
    calls << call;
    // A prefix match lets "WriteText" hit "WriteText FR21". Every string starts with an empty one,
    // hence the second test.
    if (call.startsWith(failAt) && !failAt.isEmpty())
        throw std::runtime_error(("scripted failure in " + call).toStdString());
}

void ScriptedPort::OpenPort()
{
    if (open)
        return;
    step("OpenPort");
    // Reached only if the step did not throw, so a failed open stays closed.
    open = true;
}

void ScriptedPort::DiscardInput()
{
    step("DiscardInput");
    received.clear();
}

void ScriptedPort::WriteText(const QByteArray &text)
{
    step("WriteText " + QString::fromLatin1(text));
    received += reply;
}

int ScriptedPort::WaitingCount()
{
    step("WaitingCount");
    const int n = int(received.size());
    received += lateBytes;
    return n;
}

QByteArray ScriptedPort::ReadWaiting(int count)
{
    step("ReadWaiting " + QString::number(count));
    const QByteArray taken = received.left(count);
    received.remove(0, taken.size());
    return taken;
}

void ScriptedPort::ClosePort()
{
    if (!open)
        return;
    step("ClosePort");
    open = false;
    received.clear();
}
