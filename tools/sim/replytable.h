#pragma once

#include "common/escapes.h"
#include "process/expected.h"
#include "wanderingreading.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <map>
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
    // A table written from the device's data sheet (datasheet.h has its form): the answers
    // and the device's own answer times; what a real answer must be is protokoll-cli --check's.
    // Fails naming the line that cannot be read, and both lines of a telegram given twice.
    Expected<void, QString> setFromText(const QString &text);

    // The answer to play now: the reply, its reading moved within the range the table's data
    // sheet gives it; none for a telegram the device does not know.
    std::optional<QByteArray> answerTo(const QByteArray &telegram);
    // Where the readings' wandering starts; the same seed plays the same readings.
    void setSeed(quint32 seed) { m_seed = seed; }

    // How long the device takes before it answers telegram, by the table; 0 unless said.
    int delayMsOf(const QByteArray &telegram) const { return m_delaysMs.value(telegram, 0); }

    const QMap<QByteArray, QByteArray> &entries() const { return m_replies; }

    // Where the entries came from, for the device's log to name when a telegram is not among
    // them: the table file; empty for the built-in readings.
    void setSource(const QString &source) { m_source = source; }
    QString source() const { return m_source; }

private:
    QString m_source;
    QMap<QByteArray, QByteArray> m_replies;
    QMap<QByteArray, int> m_delaysMs;
    QMap<QByteArray, std::pair<double, double>> m_ranges;
    std::map<QByteArray, WanderingReading> m_wandering; // made at the first answer
    quint32 m_seed = 0;
};
