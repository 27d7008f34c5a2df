#pragma once

#include <QByteArray>
#include <QRandomGenerator>

#include <utility>

// A reading that moves within its range from answer to answer, as a real quantity does: a slow
// drift of a few percent around the example's own reading (of the range, for a reading of zero)
// with a little noise, written exactly as the example answer
// writes its first number (its sign, the digits before the point with their leading zeros, the
// decimals); the rest of the answer stays as it is. The same seed gives the same readings.
class WanderingReading
{
public:
    WanderingReading(QByteArray example, std::pair<double, double> range, quint32 seed);

    // The next answer.
    QByteArray next();

    // The example with its first number replaced by value, written as the example writes it.
    static QByteArray withReading(const QByteArray &example, double value);

private:
    QByteArray m_example;
    std::pair<double, double> m_range;
    QRandomGenerator m_random;
    double m_phase = 0;
    double m_centre = 0;
    double m_swing = 0; // how far the drift goes either way
    double m_noise = 0; // and how much it shakes
    int m_count = 0;
};
