// console_probe.exe: a program run with a console of its own as standard input, and keys typed
// into that console, as a user types them.
//
//   console_probe PROGRAM TEXT   types TEXT (each character a key press), then runs PROGRAM on
//                                the console; exits with PROGRAM's status
//
// In TEXT, "\n" is the Enter key and "^Z" is Ctrl-Z. PROGRAM's output and errors go to ours.
// Exit 70 when the console could not be had or PROGRAM not run.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

INPUT_RECORD Key(wchar_t character, WORD virtual_key, DWORD control, bool down) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.wVirtualScanCode =
      static_cast<WORD>(MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  record.Event.KeyEvent.dwControlKeyState = control;
  return record;
}

// A press and a release for each character, as a keyboard gives them.
std::vector<INPUT_RECORD> Keys(const std::wstring& text) {
  std::vector<INPUT_RECORD> records;
  for (std::size_t i = 0; i < text.size(); ++i) {
    wchar_t character = text[i];
    WORD virtual_key = 0;
    DWORD control = 0;
    if (character == L'\n') {
      character = L'\r';
      virtual_key = VK_RETURN;
    } else if (character == L'^' && i + 1 < text.size() && text[i + 1] == L'Z') {
      ++i;
      character = 0x1a;
      virtual_key = 'Z';
      control = LEFT_CTRL_PRESSED;
    }
    records.push_back(Key(character, virtual_key, control, true));
    records.push_back(Key(character, virtual_key, control, false));
  }
  return records;
}

int Fail(const char* step) {
  std::fprintf(stderr, "console_probe: %s failed: error %lu\n", step, GetLastError());
  return 70;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: console_probe PROGRAM TEXT\n");
    return 64;
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  // A console of our own, whatever Wine gave us: the program shares it.
  FreeConsole();
  if (!AllocConsole()) return Fail("AllocConsole");
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return Fail("opening CONIN$");
  // Typed before the program starts: the console keeps the keys until it reads.
  std::vector<INPUT_RECORD> keys = Keys(argv[2]);
  DWORD written = 0;
  if (!WriteConsoleInputW(input, keys.data(), static_cast<DWORD>(keys.size()), &written) ||
      written != keys.size()) {
    return Fail("WriteConsoleInputW");
  }
  SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(err, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[1], command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return Fail("CreateProcessW");
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 70;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
