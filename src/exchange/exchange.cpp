#include "exchange.h"

#include "commandbuttons.h"
#include "exchangeport.h"
#include "resultline.h"
#include "resultsink.h"
#include "telegram.h"

#include <algorithm>
#include <cmath>
#include <utility>

Exchange::Exchange(ExchangePort &port, ResultSink &sink, WaitSources wait)
    : m_port(port)
    , m_sink(sink)
    , m_wait(std::move(wait))
{}

void Exchange::quantityRequest(const QString &buttonName)
{
    run(buttonName, quantityTelegram, Input::Keep);
}

void Exchange::commandRequest(const QString &caption)
{
    run(caption, commandTelegram, Input::Discard);
}

void Exchange::request(const CommandButton &button)
{
    switch (button.request) {
    case CommandButton::Request::Quantity:
        return quantityRequest(button.name);
    case CommandButton::Request::Command:
        return commandRequest(button.caption);
    }
}

ExchangeRecord Exchange::record(const CommandButton &button)
{
    return recordOf([&] { request(button); });
}

ExchangeRecord Exchange::record(const QByteArray &telegram, bool discardInput)
{
    return recordOf(
        [&] { runWith([&] { return telegram; }, discardInput ? Input::Discard : Input::Keep); });
}

ExchangeRecord Exchange::recordOf(const std::function<void()> &request)
{
    try {
        request();
    } catch (...) {
        // Only a port that would not open is an outcome of the exchange; a telegram that
        // cannot be made is the caller's fault, and goes back to it.
        if (m_last.outcome != Outcome::OpenFailure)
            throw;
    }
    return m_last;
}

void Exchange::show(const ResultLine &line)
{
    m_last.line = line;
    switch (line.kind()) {
    case ResultLine::Kind::Answer:
        m_last.outcome = line.timing().stillArriving ? Outcome::Cut : Outcome::Answer;
        break;
    case ResultLine::Kind::Silence:
        m_last.outcome = Outcome::Silence;
        break;
    case ResultLine::Kind::Problem:
        m_last.outcome = Outcome::Problem;
        break;
    case ResultLine::Kind::Empty:
        break;
    }
    m_sink.setResultLine(line);
}

void Exchange::run(const QString &source, QByteArray (*telegramOf)(const QString &), Input input)
{
    runWith([&] { return telegramOf(source); }, input);
}

void Exchange::runWith(const std::function<QByteArray()> &telegramOf, Input input)
{
    // The wait dispatches clicks, so a second press can arrive inside this one; it would
    // otherwise close the port under the exchange that is waiting.
    if (m_running)
        return;
    m_running = true;
    struct Done
    {
        bool &running;
        ~Done() { running = false; }
    } done{m_running};

    m_last = {};
    show(ResultLine());
    const QByteArray telegram = telegramOf();
    m_last.telegram = telegram;
    try {
        m_port.OpenPort();
    } catch (...) {
        m_last.outcome = Outcome::OpenFailure;
        m_last.openFailure = reportOf(std::current_exception());
        throw;
    }
    try {
        talk(telegram, input);
    } catch (...) {
        if (m_port.refusedAfterOpen()) {
            m_last.outcome = Outcome::OpenFailure;
            m_last.openFailure = reportOf(std::current_exception());
            throw;
        }
        // The line failed after it opened: the operator sees "Problem" and the port stays open.
        // Why is kept for whoever records the exchange; the window shows the line alone.
        m_last.problem = reportOf(std::current_exception());
        m_last.arrivedBeforeProblem = m_port.unreadAtFailure();
        show(ResultLine::problem());
    }
}

void Exchange::talk(const QByteArray &telegram, Input input)
{
    if (input == Input::Discard)
        m_port.DiscardInput();
    m_port.WriteText(telegram);
    // On a line another machine serves, the telegram reaches the device half a round trip
    // later and the answer comes back the other half: its 100 ms are counted at the device.
    const auto farShareMs = [this] {
        const std::optional<double> roundTrip = m_port.roundTripMs();
        return roundTrip ? quint32(std::ceil(*roundTrip)) : 0u;
    };
    quint32 waitedFarMs = farShareMs();
    m_last.testerHeldUpMs = Delay(m_answerWaitMs + waitedFarMs, m_wait);
    // The far share may have grown meanwhile: a server that took its time over the telegram
    // says so when it answers the mark sent behind it.
    for (quint32 far = farShareMs(); far > waitedFarMs; far = farShareMs()) {
        m_last.testerHeldUpMs = std::max(m_last.testerHeldUpMs, Delay(far - waitedFarMs, m_wait));
        waitedFarMs = far;
    }
    const int n = m_port.WaitingCount();
    if (n <= 0) {
        show(ResultLine::silence());
    } else {
        const QByteArray answer = m_port.ReadWaiting(n);
        show(ResultLine::answer(answer, n).withTiming(m_port.replyTiming()));
    }
    m_port.ClosePort();
}
