// Telling the terminal from the environment its program is started with.
#include "clipboard/terminal/terminal_kind.h"

#include <charconv>
#include <string_view>

#include "clipboard/back_end.h"

namespace {

bool StartsWith(const char* value, std::string_view prefix) {
  return value != nullptr && std::string_view(value).starts_with(prefix);
}

bool Is(const char* value, std::string_view expected) {
  return value != nullptr && std::string_view(value) == expected;
}

// A version variable's number; nullopt unless it is all digits.
std::optional<unsigned long> VersionNumber(const char* value) {
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  unsigned long number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// Both VTE and Konsole set TERM to xterm-256color; a variable of theirs seen
// with another TERM, with TERM_PROGRAM (which other terminals set), or with
// the other one's variable was inherited by a terminal started from theirs,
// and says nothing of it.
bool OnlyTerminalVariable(const TerminalEnvironment& environment, const char* other) {
  return Is(environment.term, "xterm-256color") && environment.term_program == nullptr &&
         other == nullptr;
}

// 7006 as 0.70.6.
std::string VteVersionName(unsigned long number) {
  return std::to_string(number / 10000) + "." + std::to_string(number / 100 % 100) + "." +
         std::to_string(number % 100);
}

// 230805 as 23.08.5, as KDE numbers its releases.
std::string KonsoleVersionName(unsigned long number) {
  unsigned long month = number / 100 % 100;
  return std::to_string(number / 10000) + (month < 10 ? ".0" : ".") + std::to_string(month) + "." +
         std::to_string(number % 100);
}

// VTE (GNOME Terminal, Ptyxis, Tilix, xfce4-terminal, Terminator...) parses
// OSC 52 and drops it: its maintainers declined the feature
// (https://gitlab.gnome.org/GNOME/vte/-/issues/2495, see also
// https://github.com/gnome-terminator/terminator/issues/779); its handler is a
// no-op through 0.84 (https://github.com/totoshko88/RustConn/releases/tag/v0.23.6).
// gnome_terminal_test checks it on the VTE at hand. VTE_VERSION is
// major * 10000 + minor * 100 + micro; later versions may or may not take it.
constexpr unsigned long kFirstVteNotKnown = 8500;

// Konsole takes OSC 52 from 24.12 on (https://bugs.kde.org/show_bug.cgi?id=372116,
// konsole!767); earlier ones drop it. Konsole sets KONSOLE_VERSION to the
// version's parts joined, each of two digits: 230805 for 23.08.5.
constexpr unsigned long kFirstKonsoleTakingIt = 241200;

}  // namespace

TerminalEnvironment CurrentTerminalEnvironment() {
  return {EnvironmentValue("TERM"), EnvironmentValue("STY"), EnvironmentValue("TERM_PROGRAM"),
          EnvironmentValue("VTE_VERSION"), EnvironmentValue("KONSOLE_VERSION")};
}

std::optional<FarMultiplexer> FarMultiplexerOf(const TerminalEnvironment& environment) {
  if (environment.sty != nullptr) return std::nullopt;
  if (StartsWith(environment.term, "tmux")) return FarMultiplexer::kTmux;
  if (StartsWith(environment.term, "screen")) return FarMultiplexer::kScreenOrTmux;
  return std::nullopt;
}

std::optional<std::string> TerminalIgnoringOsc52(const TerminalEnvironment& environment) {
  // Inside screen the sequence goes on to whichever terminal screen is
  // attached to now, not the one that started it.
  if (environment.sty != nullptr || FarMultiplexerOf(environment)) return std::nullopt;
  // The Linux console knows no OSC but its palette's, ESC ] P and ESC ] R
  // (console_codes(4)), and shows the rest of the sequence as text.
  if (Is(environment.term, "linux") || StartsWith(environment.term, "linux-")) {
    return "the Linux console";
  }
  std::optional<unsigned long> vte = VersionNumber(environment.vte_version);
  if (vte && *vte < kFirstVteNotKnown &&
      OnlyTerminalVariable(environment, environment.konsole_version)) {
    return "VTE " + VteVersionName(*vte);
  }
  std::optional<unsigned long> konsole = VersionNumber(environment.konsole_version);
  if (konsole && *konsole < kFirstKonsoleTakingIt &&
      OnlyTerminalVariable(environment, environment.vte_version)) {
    return "Konsole " + KonsoleVersionName(*konsole);
  }
  return std::nullopt;
}
