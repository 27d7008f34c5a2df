#pragma once

// protokoll-cli's exit statuses. A run of presses ends with its worst outcome: a log that
// could not be written, then a port that could not be opened, "Problem", silence, answered.
enum class ExitStatus : int {
    AllAnswered = 0,
    Silence = 1,
    UsageError = 2, // nothing was sent
    Problem = 3,
    OpenFailure = 4,
    LogFailure = 5,
};

// The worse of two outcomes of a run.
ExitStatus worse(ExitStatus a, ExitStatus b);
