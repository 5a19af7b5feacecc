// Standard input on Windows: bytes as they are from pipes and files, a console's text in the ANSI
// code page.
#include "capture/read_input.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace {

// Wine's ReadFile costs in proportion to the buffer it is handed, whatever
// arrives: reading into all of a large block's room doubled a capture's time.
// A pipe brings at most its buffer per read anyway.
constexpr std::size_t kLargestRead = 1024 * 1024;

// A console line is rarely longer; a longer one comes in several reads.
constexpr DWORD kConsoleUnits = 4096;

HANDLE Input() { return GetStdHandle(STD_INPUT_HANDLE); }

bool IsConsole(HANDLE input) {
  DWORD mode = 0;
  return GetConsoleMode(input, &mode) != 0;
}

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }

// Typed text is characters, not bytes: the console's own bytes would be in its
// code page (the OEM one, 437 or 850), while Windows reads CF_TEXT in the ANSI
// one. So it is read as UTF-16 and converted to the ANSI code page here, with
// Windows' own best-fit mapping for characters that code page lacks and '?'
// for those with no near equivalent. The line mode ends a read at Enter and
// hands a Ctrl-Z over as 0x1A, which the text rules then take as the end.
long ReadConsoleText(HANDLE console, char* buffer, std::size_t size) {
  // The high half of a surrogate pair whose low half comes with the next read.
  static wchar_t pending = 0;
  wchar_t units[kConsoleUnits + 1];
  DWORD count = 0;
  while (count == 0) {
    if (pending != 0) units[count++] = std::exchange(pending, wchar_t{0});
    // Three bytes a unit at most (UTF-8 as the ANSI code page), the pending one included.
    std::size_t room = size / 3 > count ? size / 3 - count : 1;
    DWORD wanted = static_cast<DWORD>(room < kConsoleUnits ? room : kConsoleUnits);
    DWORD got = 0;
    SetLastError(ERROR_SUCCESS);
    if (!ReadConsoleW(console, units + count, wanted, &got, nullptr)) {
      errno = EIO;
      return -1;
    }
    if (got == 0) {
      // Ctrl-C or Ctrl-Break: the input was not ended, and its text must not
      // reach the clipboard while the console's handler ends the process.
      if (GetLastError() == ERROR_OPERATION_ABORTED) {
        errno = EINTR;
        return -1;
      }
      break;
    }
    count += got;
    if (IsHighSurrogate(units[count - 1])) pending = units[--count];
  }
  if (count == 0) return 0;
  int bytes =
      WideCharToMultiByte(CP_ACP, 0, units, static_cast<int>(count), buffer,
                          static_cast<int>(size < INT32_MAX ? size : INT32_MAX), nullptr, nullptr);
  if (bytes <= 0) {
    errno = EILSEQ;
    return -1;
  }
  return bytes;
}

}  // namespace

long ReadStandardInput(char* buffer, std::size_t size) {
  static const bool console = IsConsole(Input());
  if (console) return ReadConsoleText(Input(), buffer, size);
  // Text mode turns CR-LF into LF and stops at Ctrl-Z, but keeps a lone CR;
  // binary mode hands over the bytes as they are, for the text rules to apply.
  // A handle that is not there fails here and again in _read, which reports it.
  [[maybe_unused]] static const int previous_mode = _setmode(0, _O_BINARY);
  unsigned count = static_cast<unsigned>(size < kLargestRead ? size : kLargestRead);
  int got = _read(0, buffer, count);
  if (got >= 0) return got;
  // A pipe whose writer has gone is the end of the input, not a failure:
  // msvcrt's _read returns 0 there, and a runtime saying EPIPE means the same.
  if (errno == EPIPE) return 0;
  return -1;
}

bool StandardInputIsTyped() { return IsConsole(Input()); }

std::size_t StandardInputLength() {
  HANDLE input = Input();
  if (input == nullptr || input == INVALID_HANDLE_VALUE || GetFileType(input) != FILE_TYPE_DISK) {
    return 0;
  }
  LARGE_INTEGER size{}, at{}, here{};
  if (!GetFileSizeEx(input, &size) || !SetFilePointerEx(input, here, &at, FILE_CURRENT)) return 0;
  if (at.QuadPart >= size.QuadPart) return 0;
  auto left = static_cast<std::uint64_t>(size.QuadPart - at.QuadPart);
  return left < SIZE_MAX ? static_cast<std::size_t>(left) : SIZE_MAX;
}
