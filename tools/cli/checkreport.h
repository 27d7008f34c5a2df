#pragma once

#include "datasheet/verdict.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QXmlStreamWriter;

// The verdicts of a --check run, telegram by telegram, for the table at its end and its JUnit
// report.
class CheckReport
{
public:
    // One exchange: its telegram, its verdict, when its last byte came, how long it took, and
    // its result line as printed.
    void add(const QByteArray &telegram, const Verdict &verdict, std::optional<double> lastByteMs,
             double seconds, const QString &resultLine);
    // The telegrams the run is to press, in order: one it never reached still has its case,
    // skipped, so that a CI sees every telegram in every report.
    void setPlanned(const QList<QByteArray> &telegrams) { m_planned = telegrams; }
    // The run was stopped before its end: the report says how far it got, as an error.
    void setStopped(const QString &how) { m_stopped = how; }

    // "FR11  10/10  11.82  11.86  11.95  12.01", a telegram a line under a header, and the first
    // failure where there was one.
    QStringList summary() const;
    // JUnit XML as Jenkins and GitLab read it: a test suite for the run, a test case per
    // telegram with a failure for each failing exchange, the first few of them and a count.
    QByteArray junit(const QString &port, const QDateTime &started, const QString &file) const;

    // Failures given one by one in a test case's report; the rest are counted.
    static constexpr int kFailuresShown = 10;
    // Result lines a test case's output holds, each cut to a length: a run of any length, or a
    // device that floods, makes a report of a bounded size.
    static constexpr int kLinesShown = 20;
    static constexpr int kLineShownChars = 300;
    // Reply times kept for the percentiles of a telegram; past them, a random sample of this
    // size stands for all (the least and the most are kept apart, exactly).
    static constexpr int kTimesKept = 100000;

    // The first few of something, and how many there were in all.
    struct FirstFew
    {
        QStringList kept;
        int count = 0;
        void add(const QString &text, int limit);
    };

private:
    struct Telegram
    {
        int total = 0;
        int passed = 0;
        double seconds = 0;
        std::vector<double> lastByteMs; // at most kTimesKept, a sample past that
        int timesSeen = 0;
        std::optional<double> leastMs, mostMs;
        FirstFew failures; // "exchange 3: late: ..."
        FirstFew unsure;   // "exchange 4: the last byte came after ..., but the tester ..."
        FirstFew lines;
    };
    QString times(const Telegram &t, double p) const;
    void writeTestCase(QXmlStreamWriter &out, const QByteArray &telegram) const;
    void writeStoppedCase(QXmlStreamWriter &out) const;
    void writeNotReachedCase(QXmlStreamWriter &out, const QByteArray &telegram) const;
    QList<QByteArray> notReached() const;
    QList<QByteArray> m_order;
    QList<QByteArray> m_planned;
    QMap<QByteArray, Telegram> m_telegrams;
    QRandomGenerator m_random{20261217}; // the same sample for the same run
    int m_exchanges = 0;                 // in the whole run, for the failures' numbers
    QString m_stopped;
};
