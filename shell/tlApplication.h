#pragma once

// Start-up of the program: everything main() does, so that tests can drive it too.
int RunTrovelink(int argc, char *argv[]);
