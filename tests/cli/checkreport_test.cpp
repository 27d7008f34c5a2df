// The table and the JUnit report of a --check run, from the verdicts alone.

#include "cli/checkreport.h"

#include "support/qtprinters.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

const Verdict kPassed{true, {}};
const Verdict kLate{false, QStringLiteral("late: the last byte came after 31.00 ms")};
const Verdict kUnsure{false,
                      QStringLiteral("the last byte came after 23.00 ms, but the tester was "
                                     "held up 9 ms meanwhile"),
                      true};

// What a JUnit reader sees of a test case: its failures' and errors' messages.
struct Case
{
    QStringList failures;
    QStringList errors;
    QStringList skipped;
    QString failureText;
};

struct Report
{
    QMap<QString, QString> suite; // the testsuite's attributes
    QMap<QString, Case> cases;
    bool wellFormed = false;
};

Report read(const QByteArray &xml)
{
    Report report;
    QXmlStreamReader in(xml);
    QString current;
    while (!in.atEnd()) {
        if (in.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto attributes = in.attributes();
        if (in.name() == u"testsuite") {
            for (const auto &attribute : attributes)
                report.suite.insert(attribute.name().toString(), attribute.value().toString());
        } else if (in.name() == u"testcase") {
            current = attributes.value("name").toString();
            report.cases[current];
        } else if (in.name() == u"failure") {
            report.cases[current].failures << attributes.value("message").toString();
            report.cases[current].failureText += in.readElementText();
        } else if (in.name() == u"error") {
            report.cases[current].errors << attributes.value("message").toString();
        } else if (in.name() == u"skipped") {
            report.cases[current].skipped << attributes.value("message").toString();
        }
    }
    report.wellFormed = !in.hasError();
    return report;
}

TEST(CheckReport, CountsFailuresAndUnsureApartAndBoundsWhatItShows)
{
    CheckReport report;
    // FR11 passes; FR12 fails twelve times of twelve; FR13 is once unsure and else passes; a
    // telegram with control bytes and 0xFF is named as the escapes write it.
    report.add("FR11", kPassed, 11.5, 0.1, "+021.47 [7]\tpassed");
    for (int i = 0; i < 12; ++i)
        report.add("FR12", kLate, 31.0, 0.1, "1013.25 [7]\tfailed: late");
    report.add("FR13", kPassed, 11.9, 0.1, "0.99823 [7]\tpassed");
    report.add("FR13", kUnsure, 23.0, 0.1, "0.99823 [7]\tunsure: ...");
    report.add(QByteArray("\x01\xff\r\n", 4), kLate, 40.0, 0.1, "x [1]\tfailed: late");

    const Report junit = read(report.junit("COM1", QDateTime::currentDateTime(), "sheet.txt"));
    ASSERT_TRUE(junit.wellFormed) << "a control byte made the XML invalid";
    EXPECT_EQ(junit.suite.value("tests"), "4");
    EXPECT_EQ(junit.suite.value("failures"), "2") << "FR12 and the odd telegram";
    EXPECT_EQ(junit.suite.value("errors"), "1") << "FR13, which the device did not fail";
    EXPECT_TRUE(junit.cases.value("FR11").failures.isEmpty());
    const Case fr12 = junit.cases.value("FR12");
    EXPECT_EQ(fr12.failures.size(), CheckReport::kFailuresShown);
    // Numbered in the whole run, so that an exchange is found in the output without arithmetic.
    EXPECT_EQ(fr12.failures.first(), "exchange 2: " + kLate.reason);
    EXPECT_EQ(fr12.failures.last(), "exchange 11: " + kLate.reason);
    EXPECT_TRUE(fr12.failureText.contains("and 2 more failures")) << fr12.failureText.toStdString();
    const Case fr13 = junit.cases.value("FR13");
    EXPECT_TRUE(fr13.failures.isEmpty());
    EXPECT_EQ(fr13.errors, QStringList({"exchange 15: " + kUnsure.reason}));
    EXPECT_TRUE(junit.cases.contains("\\x01\\xff\\r\\n"))
        << junit.cases.keys().join(' ').toStdString();
    // A telegram the device failed and the tester was once unsure of is the device's failure,
    // and no error of the run's besides.
    CheckReport both;
    both.add("FR14", kLate, 31.0, 0.1, "0012.50 [7]\tfailed: late");
    both.add("FR14", kUnsure, 23.0, 0.1, "0012.50 [7]\tunsure: ...");
    const Report bothJunit = read(both.junit("COM1", QDateTime::currentDateTime(), "sheet.txt"));
    EXPECT_EQ(bothJunit.suite.value("failures"), "1");
    EXPECT_EQ(bothJunit.suite.value("errors"), "0");
    EXPECT_TRUE(bothJunit.cases.value("FR14").errors.isEmpty());

    // The table: passed of all, unsure, the times, the first failure.
    const QStringList table = report.summary();
    ASSERT_EQ(table.size(), 5);
    EXPECT_TRUE(table[0].contains(QRegularExpression("^telegram +passed +unsure ")))
        << table[0].toStdString();
    EXPECT_TRUE(table[2].contains("0/12")) << table[2].toStdString();
    EXPECT_TRUE(table[2].endsWith("exchange 2: " + kLate.reason)) << table[2].toStdString();
    EXPECT_TRUE(table[3].contains(QRegularExpression("1/2 +1 "))) << table[3].toStdString();
}

TEST(CheckReport, AStoppedRunIsAnErrorOfTheReportThatSaysHowFarItGot)
{
    CheckReport report;
    report.setPlanned({"FR11", "FR12", "CL01"});
    report.add("FR11", kPassed, 11.5, 0.1, "+021.47 [7]\tpassed");
    report.setStopped("stopped by SIGINT after 1 of 17000 presses");
    const QByteArray xml = report.junit("COM1", QDateTime::currentDateTime(), "sheet.txt");
    const Report junit = read(xml);
    ASSERT_TRUE(junit.wellFormed);
    EXPECT_EQ(junit.suite.value("failures"), "0");
    EXPECT_EQ(junit.suite.value("errors"), "1") << "a stopped run read as green";
    // Every case is counted: the telegram that ran, the two it never reached, the run's own.
    EXPECT_EQ(junit.cases.size(), 4);
    EXPECT_EQ(junit.suite.value("tests"), "4");
    EXPECT_EQ(junit.suite.value("skipped"), "2");
    EXPECT_EQ(junit.cases.value("FR12").skipped,
              QStringList({"not reached: the run was stopped by SIGINT after 1 of 17000 presses"}));
    EXPECT_TRUE(junit.cases.value("FR11").skipped.isEmpty());
    EXPECT_EQ(junit.cases.value("the run").errors,
              QStringList({"stopped by SIGINT after 1 of 17000 presses"}));
    EXPECT_TRUE(xml.contains("name=\"stopped\"")) << "no property says it stopped";
}

TEST(CheckReport, ALongRunAgainstAFloodingDeviceMakesAReportOfABoundedSize)
{
    CheckReport report;
    const QString flood = QString(64 * 1024, u'*') + " [65536]\tfailed: pattern not matched";
    for (int i = 0; i < 2000; ++i)
        report.add("FR11", kLate, 95.0 + i % 5, 0.1, flood);
    const QByteArray xml = report.junit("COM1", QDateTime::currentDateTime(), "sheet.txt");
    EXPECT_LT(xml.size(), 64 * 1024) << "the report grows with the run";
    EXPECT_TRUE(xml.contains("and 1980 more result lines"));
    EXPECT_TRUE(xml.contains("and 1990 more failures"));
    const Report junit = read(xml);
    ASSERT_TRUE(junit.wellFormed);
    EXPECT_EQ(junit.cases.value("FR11").failures.size(), CheckReport::kFailuresShown);
    // The least and the most stay exact, whatever the sample holds.
    EXPECT_TRUE(
        report.summary()[1].contains(QRegularExpression("95\\.00 +97\\.00 +99\\.00 +99\\.00")))
        << report.summary()[1].toStdString();
}

TEST(CheckReport, MedianAndPercentileAreTheMiddleValuesNotRoundedDown)
{
    CheckReport report;
    for (const double ms : {10.0, 11.0, 12.0, 13.0, 40.0})
        report.add("FR11", kPassed, ms, 0.1, "x");
    const QStringList table = report.summary();
    ASSERT_EQ(table.size(), 2);
    // min, median, p95, max
    EXPECT_TRUE(table[1].contains(QRegularExpression("10\\.00 +12\\.00 +40\\.00 +40\\.00")))
        << table[1].toStdString();
}

} // namespace
