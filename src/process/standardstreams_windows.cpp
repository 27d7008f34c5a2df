#include "standardstreams.h"

#include <cstdio>
#include <io.h>

// A Windows program started without a console or with its output closed has no descriptor 1
// at all; nothing the program opens takes its place.
StandardStreams openClosedStandardStreams()
{
    return {::_get_osfhandle(::_fileno(stdout)) < 0};
}
