#include "shell/tlApplication.h"

int main(int argc, char *argv[])
{
    return RunTrovelink(argc, argv);
}
