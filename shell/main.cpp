/*
 * Sets the process up before RunTrovelink creates the QApplication, and exits with its code.
 */
#include "shell/tlApplication.h"
#include "shell/tlProcessSetup.h"

int main(int argc, char *argv[])
{
    SetUpProcess();
    return RunTrovelink(argc, argv);
}
