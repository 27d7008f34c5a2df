#pragma once

// Descriptors 0, 1 and 2 that a parent left closed (`<&- >&- 2>&-`) would go to the next file
// the program opens: a log would take the result lines, a port the error messages. Call first
// thing in main, before anything opens a file: each closed one is opened on /dev/null.
struct StandardStreams
{
    // Standard output was closed: a log there would go nowhere.
    bool outputWasClosed = false;
};

StandardStreams openClosedStandardStreams();
