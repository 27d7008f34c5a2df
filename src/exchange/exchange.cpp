#include "exchange.h"

#include "commandbuttons.h"
#include "exchangeport.h"
#include "resultline.h"
#include "resultsink.h"
#include "telegram.h"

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

void Exchange::run(const QString &source, QByteArray (*telegramOf)(const QString &), Input input)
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

    m_sink.setResultLine(ResultLine());
    const QByteArray telegram = telegramOf(source);
    m_port.OpenPort();
    try {
        talk(telegram, input);
    } catch (...) {
        // The line failed after it opened: the operator sees "Problem" and the port stays open.
        m_sink.setResultLine(ResultLine::problem());
    }
}

void Exchange::talk(const QByteArray &telegram, Input input)
{
    if (input == Input::Discard)
        m_port.DiscardInput();
    m_port.WriteText(telegram);
    Delay(answerWaitMs, m_wait);
    const int n = m_port.WaitingCount();
    if (n <= 0) {
        m_sink.setResultLine(ResultLine::silence());
    } else {
        const QByteArray answer = m_port.ReadWaiting(n);
        m_sink.setResultLine(ResultLine::answer(answer, n).withTiming(m_port.replyTiming()));
    }
    m_port.ClosePort();
}
