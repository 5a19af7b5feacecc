// The process-wide state on Windows: nothing to set; signals do not end commands here.
#include "app/process_setup.h"

#include <cstdlib>

void SetUpProcess() {}

bool CallerIgnoredPipeSignal() { return false; }

void EndBySignal(int signal_number) { std::_Exit(128 + signal_number); }
