/*
 * Entry point for test programs that run with a QCoreApplication.
 */
#include "qtmain.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    return runTestsWithApplication<QCoreApplication>(argc, argv);
}
