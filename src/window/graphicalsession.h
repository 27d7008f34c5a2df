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
