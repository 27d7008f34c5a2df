#pragma once

#include "delay.h"
#include "exchangerecord.h"

#include <QByteArray>
#include <QString>

#include <functional>

class ExchangePort;
class ResultSink;
struct CommandButton;

// One press of a command button: open the port, send the telegram, give the device 100 ms,
// read what has arrived, show it, close the port. An error in opening leaves this class;
// every error after a successful open becomes "Problem" and leaves the port as it is.
class Exchange
{
public:
    static constexpr quint32 answerWaitMs = 100;

    Exchange(ExchangePort &port, ResultSink &sink, WaitSources wait = {});

    // The quantity request: the telegram comes from the button's name.
    void quantityRequest(const QString &buttonName);
    // The command request: the telegram is the caption, and waiting input is discarded first.
    void commandRequest(const QString &caption);
    // The request of a button of the table, for front-ends that have no pressed button: the
    // quantity request from its name, the command request from its caption.
    void request(const CommandButton &button);
    // The same request, for front-ends that keep a record: what was sent, what came back and
    // how it ended. An open that fails is in the record, not thrown.
    ExchangeRecord record(const CommandButton &button);
    // Any telegram, sent byte for byte in the same cycle: as a quantity request, or as a
    // command request with its discard of waiting input.
    ExchangeRecord record(const QByteArray &telegram, bool discardInput);

    // How long the exchange waits for the answer: the window's 100 ms, unless a program that
    // serves a slow device or a far line says otherwise.
    void setAnswerWaitMs(quint32 ms) { m_answerWaitMs = ms; }

    // True while an exchange waits for its answer. A press in that time is ignored.
    bool isRunning() const { return m_running; }

private:
    enum class Input { Keep, Discard };

    void run(const QString &source, QByteArray (*telegramOf)(const QString &), Input input);
    void runWith(const std::function<QByteArray()> &telegramOf, Input input);
    ExchangeRecord recordOf(const std::function<void()> &request);
    void talk(const QByteArray &telegram, Input input);
    void show(const ResultLine &line);

    ExchangePort &m_port;
    ResultSink &m_sink;
    WaitSources m_wait;
    quint32 m_answerWaitMs = answerWaitMs;
    bool m_running = false;
    ExchangeRecord m_last; // of the exchange that ran last
};
