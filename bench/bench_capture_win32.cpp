// The capture alone, as clipin.exe runs it, with no clipboard: what bench/run-wine times it by.
#include "capture/capture_input.h"

int main() {
  CapturedText text;
  return CaptureInput(text) ? 1 : 0;
}
