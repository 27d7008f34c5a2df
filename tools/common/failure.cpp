/*
 * Prints a failure as a note and returns its status as an int.
 */
#include "failure.h"

#include "printline.h"

int endWith(const Failure &failure)
{
    printNote(failure.text());
    return int(failure.status);
}
