#pragma once

#include <QString>

// What the system says of an errno value, in the user's language.
QString systemText(int error);
