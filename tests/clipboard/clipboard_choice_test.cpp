// The order of the back ends: the first that applies serves, and none applying says why.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clipboard/clipboard.h"

namespace {

std::vector<std::string> tried;

Attempt PassOverA(std::string_view) {
  tried.push_back("a");
  return PassedOver{"a does not apply"};
}
Attempt PassOverB(std::string_view) {
  tried.push_back("b");
  return PassedOver{"b does not apply"};
}
Attempt PassOverNeedingC(std::string_view) {
  tried.push_back("c");
  return PassedOver{"c lacks a part", "c's part"};
}
Attempt PassOverNeedingD(std::string_view) {
  tried.push_back("d");
  return PassedOver{"d lacks a part", "d's part"};
}
Attempt Serve(std::string_view text) {
  tried.push_back("serve " + std::string(text));
  return Served{};
}
Attempt Fail(std::string_view) {
  tried.push_back("fail");
  return Failure{"cannot open the clipboard", "it broke"};
}

// A back end's state, which says when it is made and when it ends.
struct TracedState {
  TracedState() { tried.push_back("made"); }
  ~TracedState() { tried.push_back("ended"); }
};
Attempt ServeWithState(TracedState&, CapturedText& text) { return Serve(text.View()); }

constexpr ClipboardBackEnd kPassOverA = ReadingBackEnd<PassOverA>("PassOverA");
constexpr ClipboardBackEnd kPassOverB = ReadingBackEnd<PassOverB>("PassOverB");
constexpr ClipboardBackEnd kPassOverNeedingC = ReadingBackEnd<PassOverNeedingC>("PassOverNeedingC");
constexpr ClipboardBackEnd kPassOverNeedingD = ReadingBackEnd<PassOverNeedingD>("PassOverNeedingD");
constexpr ClipboardBackEnd kServe = ReadingBackEnd<Serve>("Serve");
constexpr ClipboardBackEnd kFail = ReadingBackEnd<Fail>("Fail");

class BackEndOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tried.clear();
    ASSERT_TRUE(text.Reserve(4));
    std::memcpy(text.Tail(), "text", 4);
    text.Commit(4);
  }

  Outcome Put(std::span<const ClipboardBackEnd> back_ends, std::string_view what_would_serve = {}) {
    TClipboard clipboard(back_ends, what_would_serve);
    return PutClipboardText(clipboard, text);
  }

  CapturedText text;
};

TEST_F(BackEndOrderTest, FirstThatAppliesServesAndTheRestAreNotTried) {
  const ClipboardBackEnd back_ends[] = {kPassOverA, kServe, kFail};
  EXPECT_EQ(Put(back_ends), std::nullopt);
  EXPECT_EQ(tried, (std::vector<std::string>{"a", "serve text"}));
}

TEST_F(BackEndOrderTest, FailureOfOneThatAppliesEndsTheChoice) {
  const ClipboardBackEnd back_ends[] = {kFail, kServe};
  Outcome outcome = Put(back_ends);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(FailureMessage(*outcome), "clipin: cannot open the clipboard: it broke");
  EXPECT_EQ(tried, (std::vector<std::string>{"fail"}));
}

TEST_F(BackEndOrderTest, NoneApplyingGivesEveryReasonInOrder) {
  const ClipboardBackEnd back_ends[] = {kPassOverA, kPassOverB};
  Outcome outcome = Put(back_ends);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(FailureMessage(*outcome),
            "clipin: cannot open the clipboard: a does not apply; b does not apply");
}

TEST_F(BackEndOrderTest, NoneApplyingEndsWithWhatWouldServe) {
  const ClipboardBackEnd back_ends[] = {kPassOverA, kPassOverB};
  Outcome outcome = Put(back_ends, "a desktop session");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(FailureMessage(*outcome),
            "clipin: cannot open the clipboard: a does not apply; b does not apply (needs a "
            "desktop session)");
}

// A session that has a desktop, but one that lacks what its back end needs, is told what is
// missing there rather than sent looking for a desktop; the first such word is the one given.
TEST_F(BackEndOrderTest, WhatThisSessionLacksEndsInPlaceOfWhatWouldServe) {
  const ClipboardBackEnd back_ends[] = {kPassOverA, kPassOverNeedingC, kPassOverNeedingD};
  Outcome outcome = Put(back_ends, "a desktop session");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(FailureMessage(*outcome),
            "clipin: cannot open the clipboard: a does not apply; c lacks a part; d lacks a part "
            "(needs c's part)");
  EXPECT_EQ(tried, (std::vector<std::string>{"a", "c", "d"}));
}

TEST_F(BackEndOrderTest, StateIsMadeWithTheComponentAndLastsItsLife) {
  const ClipboardBackEnd back_ends[] = {kPassOverA,
                                        KeepingBackEnd<TracedState, ServeWithState>("traced")};
  {
    TClipboard clipboard(back_ends, {});
    tried.push_back("put");
    EXPECT_EQ(PutClipboardText(clipboard, text), std::nullopt);
    tried.push_back("done");
  }
  EXPECT_EQ(tried, (std::vector<std::string>{"made", "put", "a", "serve text", "done", "ended"}));
}

}  // namespace
