#pragma once

#include "process/expected.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// Bytes of a recorded answer that arrived together, and when the last of them came, in
// milliseconds after the end of the request. A piece read whole from an adapter is handed over
// whole again; otherwise its bytes go a byte time apart up to its last.
struct RecordedPiece
{
    double atMs = 0;
    QByteArray bytes;
    bool readWhole = false;
};

// How a recorded device answered one request: its bytes as they came, in pieces; none for
// silence.
struct RecordedAnswer
{
    QList<RecordedPiece> pieces;
};

// A device's conversation, for the simulator to answer as that device did: each request with
// its answers in the order they came.
class Recording
{
public:
    // Reads a log of protokoll-tap's or of protokoll-cli's, told apart by their headers.
    // - protokoll-tap: every read of the device's answer is a piece of its own, with its time.
    //   All that the device sent between one request and the next is the answer to the first.
    // - protokoll-cli: the first byte of an answer at its time, the rest at the last byte's.
    //   Rows whose exchange never reached the device (an open failure) or failed (Problem) say
    //   nothing of it and are passed over.
    // Fails, naming the line, for a file that is no such log.
    static Expected<Recording, QString> fromLog(const QString &text);

    // The next answer to request, in the recorded order, starting again after the last; none
    // for a request the recording never saw.
    std::optional<RecordedAnswer> nextAnswerTo(const QByteArray &request);
    // Every request the recording holds, in the order each first came.
    QList<QByteArray> requests() const { return m_order; }
    // Every answer to request, in the recorded order.
    QList<RecordedAnswer> answersTo(const QByteArray &request) const
    {
        return m_answers.value(request);
    }

private:
    QMap<QByteArray, QList<RecordedAnswer>> m_answers;
    QList<QByteArray> m_order;
    QMap<QByteArray, qsizetype> m_next;
};
