// The order of the back ends: the first that applies serves, and none applying says why.
#include "clipboard/clipboard_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
Attempt Serve(std::string_view text) {
  tried.push_back("serve " + std::string(text));
  return Served{};
}
Attempt Fail(std::string_view) {
  tried.push_back("fail");
  return Failure{"cannot open the clipboard", "it broke"};
}

class BackEndOrderTest : public ::testing::Test {
 protected:
  void SetUp() override { tried.clear(); }
};

TEST_F(BackEndOrderTest, FirstThatAppliesServesAndTheRestAreNotTried) {
  const ClipboardBackEnd back_ends[] = {PassOverA, Serve, Fail};
  EXPECT_EQ(PutWithFirstThatApplies(back_ends, "text"), std::nullopt);
  EXPECT_EQ(tried, (std::vector<std::string>{"a", "serve text"}));
}

TEST_F(BackEndOrderTest, FailureOfOneThatAppliesEndsTheChoice) {
  const ClipboardBackEnd back_ends[] = {Fail, Serve};
  Outcome outcome = PutWithFirstThatApplies(back_ends, "text");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(FailureMessage(*outcome), "clipin: cannot open the clipboard: it broke");
  EXPECT_EQ(tried, (std::vector<std::string>{"fail"}));
}

TEST_F(BackEndOrderTest, NoneApplyingGivesEveryReasonInOrder) {
  const ClipboardBackEnd back_ends[] = {PassOverA, PassOverB};
  Outcome outcome = PutWithFirstThatApplies(back_ends, "text");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(FailureMessage(*outcome),
            "clipin: cannot open the clipboard: a does not apply; b does not apply");
}

TEST_F(BackEndOrderTest, NoneApplyingEndsWithWhatWouldServe) {
  const ClipboardBackEnd back_ends[] = {PassOverA, PassOverB};
  Outcome outcome = PutWithFirstThatApplies(back_ends, "text", "a desktop session");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(FailureMessage(*outcome),
            "clipin: cannot open the clipboard: a does not apply; b does not apply (needs a "
            "desktop session)");
}

}  // namespace
