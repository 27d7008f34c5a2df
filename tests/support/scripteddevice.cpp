#include "scripteddevice.h"

ScriptedDevice::ScriptedDevice(std::function<QByteArray(const QByteArray &)> answer,
                               QObject *parent)
    : QObject(parent)
    , answer(std::move(answer))
    , m_notifier(m_line.deviceFd(), QSocketNotifier::Read)
{
    connect(&m_notifier, &QSocketNotifier::activated, this, &ScriptedDevice::onReadable);
}

void ScriptedDevice::onReadable()
{
    // Telegrams are four bytes; the test's wait is long enough for all four to arrive.
    const QByteArray got = m_line.receive(20, 5);
    if (got.isEmpty())
        return;
    for (qsizetype at = 0; at < got.size(); at += 4) {
        const QByteArray telegram = got.mid(at, 4);
        heard.append(telegram);
        if (answer)
            m_line.send(answer(telegram));
    }
}
