#pragma once

#include "datasheet/verdict.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The verdicts of a --check run, telegram by telegram, for the table at its end and its JUnit
// report.
class CheckReport
{
public:
    // One exchange: its telegram, its verdict, when its last byte came, how long it took, and
    // its result line as printed.
    void add(const QByteArray &telegram, const Verdict &verdict, std::optional<double> lastByteMs,
             double seconds, const QString &resultLine);

    bool allPassed() const;
    // "FR11  10/10  11.82  11.86  11.95  12.01", a telegram a line under a header, and the first
    // failure where there was one.
    QStringList summary() const;
    // JUnit XML as Jenkins and GitLab read it: a test suite for the run, a test case per
    // telegram with a failure for each failing exchange, the first few of them and a count.
    QByteArray junit(const QString &port, const QDateTime &started, const QString &file) const;

    // Failures given one by one in a test case's report; the rest are counted.
    static constexpr int kFailuresShown = 10;

private:
    struct Telegram
    {
        int total = 0;
        int passed = 0;
        double seconds = 0;
        std::vector<double> lastByteMs;
        QStringList failures; // "exchange 3: late: ..."
        QStringList unsure;   // "exchange 4: the last byte came after ..., but the tester ..."
        QStringList lines;
    };
    QList<QByteArray> m_order;
    QMap<QByteArray, Telegram> m_telegrams;
};
