#pragma once

#include "commandline/escapes.h"
#include "process/expected.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// What the simulated device answers to each telegram. The built-in readings are made up:
// plausible values in the device's quantities, not measurements of a real one.
class ReplyTable
{
public:
    static ReplyTable builtIn();

    // The reply to a telegram; none for a telegram the device does not know.
    std::optional<QByteArray> replyTo(const QByteArray &telegram) const;
    void set(const QByteArray &telegram, const QByteArray &reply);

    // "FR11=21.5\r\n": a four-byte telegram, "=", and a reply with C-style escapes.
    // Fails, with what is wrong, for an entry it cannot read.
    Expected<void, QString> setFromEntry(const QString &entry);

    const QMap<QByteArray, QByteArray> &entries() const { return m_replies; }

private:
    QMap<QByteArray, QByteArray> m_replies;
};
