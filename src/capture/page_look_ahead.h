// Faulting in the text's fresh memory ahead of the reader, on a second thread.
#pragma once

#include <cstddef>
#include <memory>

// Reading a large input into new memory costs more in page faults than in
// moving the bytes; a helper thread that takes those faults a few MiB ahead
// of the reader takes them off the reader's path. Where the platform cannot
// fault memory in without writing it, this does nothing.
class PageLookAhead {
 public:
  PageLookAhead();
  ~PageLookAhead();  // as Stop(nullptr)
  PageLookAhead(const PageLookAhead&) = delete;
  PageLookAhead& operator=(const PageLookAhead&) = delete;

  // The reader fills [tail, tail + room) next. The thread starts only once a
  // block is large enough to be worth it, so that small inputs never pay for it.
  void Follow(char* tail, std::size_t room);

  // The block is about to move or be freed: once this returns, no page of it
  // is touched until the next Follow.
  void Pause();

  // Ends the thread, before anything forks. Pages it faulted in at or after
  // `end` (the text's end, nullptr for none) are given back, so that the
  // resident size is the text's.
  void Stop(char* end);

  // The faults have cost more than small pages' would: large pages that a virtual machine's
  // host must supply anew (freed memory it took back while the machine was idle) cost more to
  // fault in than the same bytes in small ones. Told by the thread's own processor time, which
  // a busy machine does not inflate. Never true where the thread does not run.
  bool FaultsAreSlow() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
