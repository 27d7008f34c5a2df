#pragma once

// The window needs a graphical session. Without one, Qt ends the program with an abort, a core
// dump and five lines of its own; this says it in one line, naming what was looked at, and
// exits with status 1. Lives from before the application object is made until after.
class GraphicalSessionCheck
{
public:
    GraphicalSessionCheck();
    ~GraphicalSessionCheck();
    GraphicalSessionCheck(const GraphicalSessionCheck &) = delete;
    GraphicalSessionCheck &operator=(const GraphicalSessionCheck &) = delete;
};

// Where no session bus runs (under Xvfb, over ssh -X), the D-Bus library would start one for
// the X display through dbus-launch, and it would outlive the program. The tool needs no bus:
// the library is told that there is none. Call before the application object is made.
void refuseToStartASessionBus();
