#pragma once

#include "datasheet.h"

#include "exchange/exchangerecord.h"

#include <QString>

// Whether one exchange kept the data sheet, and if not, why, in words. An exchange the tester
// could not time to within its bound is unsure: neither passed nor the device's failure.
struct Verdict
{
    bool passed = false;
    QString reason; // empty when it passed
    bool unsure = false;

    // "passed", "failed: late: ...", or "unsure: the last byte came after ..."
    QString text() const;
};

// The verdict on an exchange: it must have been answered, and the answer must keep the rule.
Verdict judge(const AnswerRule &rule, const ExchangeRecord &record);
