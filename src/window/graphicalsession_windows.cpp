#include "graphicalsession.h"

// Every Windows desktop is a graphical session, and no session bus is started behind a
// program's back.
GraphicalSessionCheck::GraphicalSessionCheck() = default;

GraphicalSessionCheck::~GraphicalSessionCheck() = default;

void refuseToStartASessionBus() {}
