// clipin: standard input to the clipboard, then the one argument as a command.
#include "app/run_sequence.h"

int main(int argc, char** argv) { return RunClipin(argc, argv); }
