/*
 * Checks the ranking of exit statuses from two sides. A run's outcomes are folded through worse()
 * and compared with the expected worst one, and the order written in the help text is parsed and
 * held against the same worse(), so that the printed order and the ranking in code cannot drift
 * apart unnoticed.
 */
#include "common/exitstatus.h"

#include <QList>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

TEST(ExitStatus, TheWorstOutcomeOfARunWinsWhateverTheOrder)
{
    using S = ExitStatus;
    const struct
    {
        const char *meaning;
        QList<S> outcomes;
        S worst;
    } rows[] = {
        {"all answered", {S::AllAnswered, S::AllAnswered}, S::AllAnswered},
        {"silence after an answer", {S::AllAnswered, S::Silence}, S::Silence},
        {"an answer after silence", {S::Silence, S::AllAnswered}, S::Silence},
        {"Problem beats silence", {S::Problem, S::Silence}, S::Problem},
        {"a failed check beats an answer", {S::AllAnswered, S::CheckFailed}, S::CheckFailed},
        {"silence beats a failed check", {S::CheckFailed, S::Silence}, S::Silence},
        {"a cut answer beats a failed check", {S::CheckFailed, S::CutAnswer}, S::CutAnswer},
        {"silence beats a cut answer", {S::CutAnswer, S::Silence}, S::Silence},
        {"an open failure beats Problem", {S::OpenFailure, S::Problem}, S::OpenFailure},
        {"an open failure before Problem",
         {S::Problem, S::OpenFailure, S::Silence},
         S::OpenFailure},
        {"the log beats everything", {S::OpenFailure, S::LogFailure, S::Problem}, S::LogFailure},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        // The fold starts from AllAnswered, which has to rank lowest: from a higher start, a run
        // with every telegram answered could not come out as AllAnswered.
        S worst = S::AllAnswered;
        for (S outcome : row.outcomes)
            worst = worse(worst, outcome);
        EXPECT_EQ(int(worst), int(row.worst));
    }
}

TEST(ExitStatus, TheHelpTellsEveryStatusAndTheOrderTheRunKeeps)
{
    const QString text = cliExitStatusText();
    for (const ExitStatusFacts &facts : cliExitStatuses())
        EXPECT_TRUE(
            text.contains(QStringLiteral("%1 %2").arg(int(facts.status)).arg(facts.meaning)))
            << int(facts.status);
    // The order stands last in the text. chopped(1) drops the one character after the final
    // number, so that toInt() below gets bare digits.
    const QString order = text.section(QStringLiteral("in the order "), 1).chopped(1);
    const QStringList worstFirst = order.split(QStringLiteral(", "));
    ASSERT_EQ(worstFirst.size(), 8) << order.toStdString();
    // Eight statuses give seven neighbouring pairs. Each is asked in both argument orders, so that
    // worse() is seen to rank by status and not by position.
    for (qsizetype i = 0; i + 1 < worstFirst.size(); ++i) {
        const auto a = ExitStatus(worstFirst[i].toInt());
        const auto b = ExitStatus(worstFirst[i + 1].toInt());
        EXPECT_EQ(int(worse(a, b)), int(a)) << order.toStdString();
        EXPECT_EQ(int(worse(b, a)), int(a)) << order.toStdString();
    }
}

} // namespace
