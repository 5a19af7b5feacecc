// On Windows, no look-ahead: the reader takes its own page faults.
#include "capture/page_look_ahead.h"

struct PageLookAhead::State {};

PageLookAhead::PageLookAhead() = default;
PageLookAhead::~PageLookAhead() = default;
void PageLookAhead::Follow(char*, std::size_t) {}
void PageLookAhead::Pause() {}
void PageLookAhead::Stop(char*) {}
bool PageLookAhead::FaultsAreSlow() const { return false; }
