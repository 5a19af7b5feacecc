// The rows of a platform's table of back ends, and the table itself, walked in its order.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "capture/captured_text.h"
#include "clipboard/back_end.h"

// What a back end keeps from the component's making to its end (on Windows the
// warm-up and the window); null for one that keeps nothing.
using BackEndState = std::shared_ptr<void>;

// One back end. `name` is the one the documents give it ("X11"). `prepare`
// runs as the component is made, before any input is read, and may be null;
// `put` is handed what it made, and puts the text on its clipboard, fails, or
// passes over. It may take the text's storage, leaving the text empty.
struct ClipboardBackEnd {
  const char* name;
  BackEndState (*prepare)();
  Attempt (*put)(void* state, CapturedText& text);
};

// A row for a back end that reads the text and keeps nothing.
template <Attempt (*put)(std::string_view text)>
constexpr ClipboardBackEnd ReadingBackEnd(const char* name) {
  return {name, nullptr, [](void*, CapturedText& text) { return put(text.View()); }};
}

// The same for one whose offer depends on what the bytes are.
template <Attempt (*put)(std::string_view text, TextEncoding encoding)>
constexpr ClipboardBackEnd ReadingBackEnd(const char* name) {
  return {name, nullptr,
          [](void*, CapturedText& text) { return put(text.View(), text.Encoding()); }};
}

// A row for a back end that keeps a `State` for the component's life, made
// with it, and may take the text's storage.
template <typename State, Attempt (*put)(State& state, CapturedText& text)>
constexpr ClipboardBackEnd KeepingBackEnd(const char* name) {
  return {name, []() -> BackEndState { return std::make_shared<State>(); },
          [](void* state, CapturedText& text) { return put(*static_cast<State*>(state), text); }};
}

// Tries `back_ends` in order, each with its state, until one does not pass
// over, and returns what it made of the text. When all pass over: "cannot
// open the clipboard" with each one's reason, in order, joined by "; ", then
// " (needs <what>)": the first `needs` one of them gave, else
// `what_would_serve` when that is given.
Outcome PutWithFirstThatApplies(std::span<const ClipboardBackEnd> back_ends,
                                std::span<const BackEndState> states, CapturedText& text,
                                std::string_view what_would_serve = {});
