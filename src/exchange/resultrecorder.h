#pragma once

#include "resultline.h"
#include "resultsink.h"

// Keeps the result line an exchange left, for a front-end without a window.
class ResultRecorder : public ResultSink
{
public:
    void setResultLine(const ResultLine &line) override { m_line = line; }
    const ResultLine &line() const { return m_line; }

private:
    ResultLine m_line;
};
