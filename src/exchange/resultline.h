#pragma once

#include "replytiming.h"

#include <QByteArray>
#include <QString>

// The outcome of one exchange as the result line carries it: nothing yet, the device's answer
// with its byte count, "???" for silence, or "Problem" for a line that failed.
class ResultLine
{
public:
    enum class Kind { Empty, Answer, Silence, Problem };

    ResultLine() = default;
    static ResultLine answer(const QByteArray &bytes, int count);
    static ResultLine silence();
    static ResultLine problem();

    Kind kind() const { return m_kind; }
    QByteArray answerBytes() const { return m_answer; }
    int count() const { return m_count; }
    const ReplyTiming &timing() const { return m_timing; }
    ResultLine withTiming(const ReplyTiming &timing) const;

    // The line byte for byte: the answer, then " [", the count, "]"; or "???", "Problem", "".
    QByteArray text() const;
    // The same line for the screen: every byte visible, nothing cutting or breaking the line.
    QString displayText() const;
    // The answer as rows of sixteen hexadecimal bytes behind their offset.
    QString hexDump() const;
    // "first byte after 12.4 ms, last after 19.8 ms", and what of it an adapter may have held
    // back; empty when nothing arrived.
    QString timingText() const;

private:
    Kind m_kind = Kind::Empty;
    QByteArray m_answer;
    int m_count = 0;
    ReplyTiming m_timing;
};

// ", each up to 16 ms of it the adapter's latency timer" where the timing was taken through an
// adapter that holds replies; empty otherwise.
QString adapterDelayNote(const ReplyTiming &timing);

// Shows raw bytes as one line of text: printable ASCII as itself, control bytes as their
// control-picture symbols, bytes above 0x7F as Windows-1252 characters.
QString visibleText(const QByteArray &bytes);
