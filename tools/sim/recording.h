#pragma once

#include "process/expected.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// How a recorded device answered one request: its bytes (none for silence), and when the
// first and the last of them arrived, in milliseconds after the request had left.
struct RecordedAnswer
{
    QByteArray bytes;
    double firstByteMs = 0;
    double lastByteMs = 0;
};

// A device's conversation as protokoll-cli logged it, for the simulator to answer as that
// device did: each request with its answers in the order they came.
class Recording
{
public:
    // Reads a protokoll-cli log (its telegram, outcome, answer_hex and reply-time columns).
    // Rows whose exchange never reached the device (an open failure) or failed (Problem) say
    // nothing of it and are passed over. Fails, naming the line, for a file that is no such log.
    static Expected<Recording, QString> fromLog(const QString &text);

    // The next answer to request, in the recorded order, starting again after the last; none
    // for a request the recording never saw.
    std::optional<RecordedAnswer> nextAnswerTo(const QByteArray &request);
    // Every request the recording holds.
    QList<QByteArray> requests() const { return m_answers.keys(); }

private:
    QMap<QByteArray, QList<RecordedAnswer>> m_answers;
    QMap<QByteArray, qsizetype> m_next;
};
