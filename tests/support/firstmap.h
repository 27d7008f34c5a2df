#pragma once

#include <QProcessEnvironment>
#include <QStringList>

#include <optional>

// A program's start as its user sees it, timed from outside the program: from the spawn to the
// moment the X server maps its first top-level window, with its resident memory then.
struct StartSample
{
    double ms = 0;
    double residentMiB = 0;
};

// Needs an X server in DISPLAY (Xvfb will do). Ends the program afterwards. With a processor
// given, the program runs on that one alone.
std::optional<StartSample> timeToFirstMap(const QString &program, const QProcessEnvironment &env,
                                          int processor = -1);
