#pragma once

class ResultLine;

// Where an exchange puts its outcome; the window shows it on the result panel.
class ResultSink
{
public:
    virtual ~ResultSink() = default;
    virtual void setResultLine(const ResultLine &line) = 0;
};
