/*
 * Throws one value of each kind, catches it and checks the report that reportOf makes of it, field
 * by field and as the joined text. A ReportedError passes its own fields through; anything else
 * gets code 0 and an empty detail.
 */
#include "exchange/errorreport.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

TEST(ErrorReport, WhateverIsThrownBecomesTheLinesTheOperatorReads)
{
    const struct
    {
        const char *meaning;
        std::function<void()> thrower;
        ErrorReport expected;
        // Message and detail on separate lines; with an empty detail the message stands alone,
        // with no newline after it.
        QString text;
    } rows[] = {
        {"a reported error keeps its code and detail",
         [] {
             throw ReportedError({5, "Unable to open com port (win error code: 5)", "held"});
         },
         {5, "Unable to open com port (win error code: 5)", "held"},
         "Unable to open com port (win error code: 5)\nheld"},
        {"any other exception gives its words, read as UTF-8",
         [] { throw std::runtime_error("Gerät fehlt"); },
         {0, QString::fromUtf8("Gerät fehlt"), {}},
         QString::fromUtf8("Gerät fehlt")},
        {"something that is no exception",
         [] { throw 7; },
         {0, "An unknown error occurred.", {}},
         "An unknown error occurred."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        ErrorReport report;
        try {
            row.thrower();
        } catch (...) {
            // Called inside the handler, because std::current_exception() is null once the handler
            // has been left.
            report = reportOf(std::current_exception());
        }
        EXPECT_EQ(report.winErrorCode, row.expected.winErrorCode);
        EXPECT_EQ(report.message, row.expected.message);
        EXPECT_EQ(report.detail, row.expected.detail);
        EXPECT_EQ(report.text(), row.text);
    }
}

} // namespace
