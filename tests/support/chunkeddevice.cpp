/*
 * Plays a slow serial device: a thread polls the device side of the pseudo-terminal, cuts what it
 * hears into four-byte telegrams and sends the matching answer in delayed pieces. The thread
 * starts with the object and is joined in the destructor.
 */
#include "chunkeddevice.h"

#include <chrono>
#include <poll.h>
#include <unistd.h>

// m_thread is declared last, so everything serve() reads is set before it runs.
ChunkedDevice::ChunkedDevice(QMap<QByteArray, QByteArray> answers, int delayMs, int pieceGapMs)
    : m_answers(std::move(answers))
    , m_delayMs(delayMs)
    , m_pieceGapMs(pieceGapMs)
    , m_thread([this] { serve(); })
{}

ChunkedDevice::~ChunkedDevice()
{
    m_stop = true;
    m_thread.join();
}

void ChunkedDevice::serve()
{
    using namespace std::chrono_literals;
    QByteArray heard;
    while (!m_stop) {
        pollfd pfd{line.deviceFd(), POLLIN, 0};
        // The 20 ms limit lets the loop see m_stop on a silent line.
        if (::poll(&pfd, 1, 20) <= 0 || !(pfd.revents & POLLIN))
            continue;
        char buffer[64];
        const ssize_t n = ::read(line.deviceFd(), buffer, sizeof buffer);
        if (n <= 0)
            continue;
        heard += QByteArray(buffer, n).replace('\r', "");
        while (heard.size() >= 4) {
            const auto answer = m_answers.constFind(heard.left(4));
            heard.remove(0, 4);
            if (answer == m_answers.constEnd())
                continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
            // A ten-byte answer goes out as 4, 4 and 2 bytes, with two gaps.
            for (qsizetype at = 0; at < answer->size(); at += 4) {
                if (at > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(m_pieceGapMs));
                line.send(answer->mid(at, 4));
            }
        }
    }
}
