// Telling from the environment a multiplexer beyond ssh and a terminal that ignores OSC 52.
#include "clipboard/terminal/terminal_kind.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct KindCase {
  const char* name;
  TerminalEnvironment environment;
  std::optional<FarMultiplexer> far;
  std::optional<std::string> ignoring;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class TerminalKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(TerminalKindTest, TellsTheTerminal) {
  EXPECT_EQ(FarMultiplexerOf(GetParam().environment), GetParam().far);
  EXPECT_EQ(TerminalIgnoringOsc52(GetParam().environment), GetParam().ignoring);
}

constexpr const char* kVteTerm = "xterm-256color";

INSTANTIATE_TEST_SUITE_P(
    Environments, TerminalKindTest,
    ::testing::Values(
        KindCase{"plain_xterm", {.term = "xterm"}, std::nullopt, std::nullopt},
        KindCase{"no_term", {}, std::nullopt, std::nullopt},
        KindCase{"tmux_beyond_ssh", {.term = "tmux-256color"}, FarMultiplexer::kTmux, std::nullopt},
        KindCase{"screen_or_tmux_beyond_ssh",
                 {.term = "screen.xterm-256color"},
                 FarMultiplexer::kScreenOrTmux,
                 std::nullopt},
        KindCase{
            "local_screen", {.term = "screen", .sty = "1.pts-0.host"}, std::nullopt, std::nullopt},
        KindCase{"gnome_terminal",
                 {.term = kVteTerm, .vte_version = "7006"},
                 std::nullopt,
                 "VTE 0.70.6"},
        KindCase{"vte_last_known",
                 {.term = kVteTerm, .vte_version = "8499"},
                 std::nullopt,
                 "VTE 0.84.99"},
        KindCase{"vte_not_known_yet",
                 {.term = kVteTerm, .vte_version = "8500"},
                 std::nullopt,
                 std::nullopt},
        KindCase{"vte_version_not_a_number",
                 {.term = kVteTerm, .vte_version = "70x"},
                 std::nullopt,
                 std::nullopt},
        // Inside screen, or a multiplexer beyond ssh, the sequence goes elsewhere.
        KindCase{"vte_around_screen",
                 {.term = "screen", .sty = "1.pts-0.host", .vte_version = "7006"},
                 std::nullopt,
                 std::nullopt},
        KindCase{"vte_with_tmux_term",
                 {.term = "tmux-256color", .vte_version = "7006"},
                 FarMultiplexer::kTmux,
                 std::nullopt},
        // Inherited by another terminal started from a VTE one.
        KindCase{"vte_variable_in_xterm",
                 {.term = "xterm", .vte_version = "7006"},
                 std::nullopt,
                 std::nullopt},
        KindCase{"vte_variable_with_term_program",
                 {.term = kVteTerm, .term_program = "vscode", .vte_version = "7006"},
                 std::nullopt,
                 std::nullopt},
        KindCase{"vte_and_konsole_variables",
                 {.term = kVteTerm, .vte_version = "7006", .konsole_version = "230805"},
                 std::nullopt,
                 std::nullopt},
        KindCase{"old_konsole",
                 {.term = kVteTerm, .konsole_version = "230805"},
                 std::nullopt,
                 "Konsole 23.08.5"},
        KindCase{"konsole_that_takes_it",
                 {.term = kVteTerm, .konsole_version = "241200"},
                 std::nullopt,
                 std::nullopt},
        KindCase{"linux_console", {.term = "linux"}, std::nullopt, "the Linux console"},
        KindCase{
            "linux_console_variant", {.term = "linux-16color"}, std::nullopt, "the Linux console"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
