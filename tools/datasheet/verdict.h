#pragma once

#include "datasheet.h"

#include "exchange/exchangerecord.h"

#include <QString>

// Whether one exchange kept the data sheet, and if not, why, in words.
struct Verdict
{
    bool passed = false;
    QString reason; // empty when it passed

    // "passed", or "failed: late: ..."
    QString text() const;
};

// The verdict on an exchange: it must have been answered, and the answer must keep the rule.
Verdict judge(const AnswerRule &rule, const ExchangeRecord &record);
