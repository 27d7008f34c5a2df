#include "failure.h"

#include "printline.h"

int endWith(const Failure &failure)
{
    // Where nobody reads the output any more, there is nothing to say.
    if (!failure.report.message.isEmpty())
        printNote(failure.text());
    return int(failure.status);
}
