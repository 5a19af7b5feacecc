// clip_probe.exe: what the Wine suite needs done on the Windows clipboard, as one small program.
//
//   clip_probe read [text|unicode]  CF_TEXT's bytes (or CF_UNICODETEXT as UTF-8)
//   clip_probe digest               CF_TEXT's length and FNV-1a hash, "<bytes> <hex>"
//   clip_probe formats              the formats present, one name a line
//   clip_probe fill                 replaces the contents with other formats and texts
//   clip_probe hold MS              opens the clipboard, prints "held", keeps it open MS ms
//   clip_probe stay                 prints "staying", keeps Wine's desktop up until killed
//   clip_probe codepages            the ANSI and the OEM code page, "<ansi> <oem>"
//
// Exit 0 on success, 1 when the clipboard could not be had, 2 when a format is absent.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kFillFormat[] = "clipin test format";
constexpr DWORD kOpenPatience = 5000;  // ms: longer than clipin's own, never the test's limit

void Print(const std::string& bytes) {
  _setmode(1, _O_BINARY);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

HWND MakeWindow() {
  return CreateWindowExA(0, "STATIC", "clip_probe", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

bool Open(HWND window) {
  for (DWORD waited = 0; !OpenClipboard(window); waited += 10) {
    if (waited >= kOpenPatience) {
      std::fprintf(stderr, "clip_probe: OpenClipboard failed: error %lu\n", GetLastError());
      return false;
    }
    Sleep(10);
  }
  return true;
}

std::string Utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(size > 0 ? size - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

// The text's length and FNV-1a hash, for texts too large to pass around whole.
std::string Digest(const char* text) {
  std::size_t length = std::strlen(text);
  unsigned long long hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < length; ++i) {
    hash = (hash ^ static_cast<unsigned char>(text[i])) * 0x100000001b3ull;
  }
  char line[64];
  std::snprintf(line, sizeof line, "%zu %016llx\n", length, hash);
  return line;
}

int Read(bool unicode, bool digest = false) {
  if (!Open(MakeWindow())) return 1;
  UINT format = unicode ? CF_UNICODETEXT : CF_TEXT;
  HANDLE data = GetClipboardData(format);
  const void* locked = data != nullptr ? GlobalLock(data) : nullptr;
  int status = 2;
  if (locked != nullptr) {
    if (digest) {
      Print(Digest(static_cast<const char*>(locked)));
    } else {
      Print(unicode ? Utf8(static_cast<const wchar_t*>(locked)) : static_cast<const char*>(locked));
    }
    GlobalUnlock(data);
    status = 0;
  }
  CloseClipboard();
  return status;
}

std::string FormatName(UINT format) {
  switch (format) {
    case CF_TEXT:
      return "CF_TEXT";
    case CF_OEMTEXT:
      return "CF_OEMTEXT";
    case CF_UNICODETEXT:
      return "CF_UNICODETEXT";
    case CF_LOCALE:
      return "CF_LOCALE";
    case CF_BITMAP:
      return "CF_BITMAP";
    case CF_DIB:
      return "CF_DIB";
  }
  char name[256];
  if (GetClipboardFormatNameA(format, name, sizeof name) > 0) return name;
  std::string number = "#";
  return number.append(std::to_string(format));
}

int Formats() {
  if (!Open(MakeWindow())) return 1;
  std::string names;
  for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
    names += FormatName(format);
    names += '\n';
  }
  CloseClipboard();
  Print(names);
  return 0;
}

HGLOBAL Block(const void* bytes, std::size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  std::memcpy(GlobalLock(block), bytes, size);
  GlobalUnlock(block);
  return block;
}

// Texts that differ from whatever clipin places, and a format only we know.
int Fill() {
  if (!Open(MakeWindow())) return 1;
  static const char kText[] = "earlier text";
  static const wchar_t kWide[] = L"earlier unicode text";
  static const char kPrivate[] = "earlier private data";
  EmptyClipboard();
  bool placed = SetClipboardData(CF_TEXT, Block(kText, sizeof kText)) != nullptr &&
                SetClipboardData(CF_UNICODETEXT, Block(kWide, sizeof kWide)) != nullptr &&
                SetClipboardData(RegisterClipboardFormatA(kFillFormat),
                                 Block(kPrivate, sizeof kPrivate)) != nullptr;
  CloseClipboard();
  if (placed) Print("filled\n");
  return placed ? 0 : 1;
}

int Hold(DWORD milliseconds) {
  if (!Open(MakeWindow())) return 1;
  Print("held\n");
  Sleep(milliseconds);
  CloseClipboard();
  return 0;
}

// Reading to the end of input rather than sleeping: should the test process
// die, its end of the pipe closes, and Wine winds down on its own.
int Stay() {
  // A window of ours makes sure Wine's desktop, which holds the clipboard, is up.
  MakeWindow();
  Print("staying\n");
  char ignored[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), ignored, sizeof ignored, &got, nullptr) &&
         got > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  std::string argument = argc > 2 ? argv[2] : "";
  if (command == "read" && (argument.empty() || argument == "text")) return Read(false);
  if (command == "read" && argument == "unicode") return Read(true);
  if (command == "digest") return Read(false, true);
  if (command == "formats") return Formats();
  if (command == "fill") return Fill();
  if (command == "hold" && !argument.empty())
    return Hold(std::strtoul(argument.c_str(), nullptr, 10));
  if (command == "stay") return Stay();
  if (command == "codepages") {
    Print(std::to_string(GetACP()) + " " + std::to_string(GetOEMCP()) + "\n");
    return 0;
  }
  std::fprintf(stderr,
               "usage: clip_probe read [text|unicode] | digest | formats | fill | hold MS | stay | "
               "codepages\n");
  return 64;
}
