#include "wanderingreading.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Answers a drift takes from one end of its swing to the other and back, and how far it swings
// and shakes, in parts of the reading's own size: a quantity moves by a little of what it is,
// whatever range its data sheet allows (an integrator's range is millions).
constexpr int kDriftPeriod = 120;
constexpr double kDriftSwing = 0.03;
constexpr double kNoise = 0.003;

const QRegularExpression &numberPattern()
{
    static const QRegularExpression number(QStringLiteral("([+-]?)([0-9]+)(?:\\.([0-9]+))?"));
    return number;
}

} // namespace

WanderingReading::WanderingReading(QByteArray example, std::pair<double, double> range,
                                   quint32 seed)
    : m_example(std::move(example))
    , m_range(range)
    , m_random(seed)
{
    m_phase = m_random.generateDouble() * 2 * std::numbers::pi;
    // Around the example's own reading, where the range holds it.
    const auto match = numberPattern().match(QString::fromLatin1(m_example));
    const double reading = match.hasMatch() ? match.captured().toDouble() : NAN;
    m_centre = std::isfinite(reading) && reading >= range.first && reading <= range.second
                   ? reading
                   : (range.first + range.second) / 2;
    // A reading of zero moves by a little of its range instead.
    const double size = m_centre != 0 ? std::abs(m_centre) : range.second - range.first;
    m_swing = std::min(kDriftSwing * size, (range.second - range.first) / 4);
    m_noise = std::min(kNoise * size, (range.second - range.first) / 40);
    // Kept far enough from the range's ends that the wander is never cut off into a flat line.
    const double margin = m_swing + m_noise;
    if (range.second - range.first > 2 * margin)
        m_centre = std::clamp(m_centre, range.first + margin, range.second - margin);
}

QByteArray WanderingReading::next()
{
    const double drift =
        m_swing * std::sin(m_phase + 2 * std::numbers::pi * m_count++ / kDriftPeriod);
    const double noise = (m_random.generateDouble() - 0.5) * 2 * m_noise;
    return withReading(m_example,
                       std::clamp(m_centre + drift + noise, m_range.first, m_range.second));
}

QByteArray WanderingReading::withReading(const QByteArray &example, double value)
{
    const QString text = QString::fromLatin1(example);
    const auto match = numberPattern().match(text);
    if (!match.hasMatch())
        return example;
    const bool signed_ = !match.captured(1).isEmpty();
    const int width = int(match.capturedLength(2));
    const int decimals = int(match.capturedLength(3));
    QString digits = QString::number(std::abs(value), 'f', decimals);
    const qsizetype point = decimals > 0 ? digits.indexOf(u'.') : digits.size();
    if (point < width)
        digits.prepend(QString(width - point, u'0'));
    // A value that rounds to zero has no sign of its own.
    const bool negative = value < 0 && digits.contains(QRegularExpression(QStringLiteral("[1-9]")));
    const QString sign = signed_    ? (negative ? QStringLiteral("-") : QStringLiteral("+"))
                         : negative ? QStringLiteral("-")
                                    : QString();
    return (text.left(match.capturedStart()) + sign + digits + text.mid(match.capturedEnd()))
        .toLatin1();
}
