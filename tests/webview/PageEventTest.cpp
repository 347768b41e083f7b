/*
 * Checks that readPageEvent accepts only a JSON object with a non-empty text id and an object as
 * payload, nested no deeper than the limit. One test reads values back out of a good message, one
 * sits exactly on the depth limit, and a table goes through the ways a message can be wrong. The
 * very deep texts are built by a small helper shared by the last two tests.
 */
#include "webview/PageEvent.h"

#include <gtest/gtest.h>

namespace
{
using tarvex::webview::readPageEvent;

juce::String nested(int depth, const juce::String& open, const juce::String& close, const juce::String& inner)
{
    // For example, nested(2, "[", "]", "") gives "[[]]".
    return juce::String::repeatedString(open, depth) + inner + juce::String::repeatedString(close, depth);
}

TEST(PageEvent, ReadsNamedEventWithObjectPayload)
{
    const auto event = readPageEvent(R"({"id":"cmd","payload":{"t":"noteOn","n":60,"v":0.8,"deep":{"a":[1,2]}}})");
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->id, "cmd");
    ASSERT_NE(event->payload.getDynamicObject(), nullptr);
    EXPECT_EQ(event->payload["t"].toString(), "noteOn");
    EXPECT_EQ(static_cast<int>(event->payload["n"]), 60);
    EXPECT_DOUBLE_EQ(static_cast<double>(event->payload["v"]), 0.8);
    EXPECT_EQ(static_cast<int>(event->payload["deep"]["a"][1]), 2);
}

TEST(PageEvent, AcceptsNestingUpToTheLimit)
{
    // The wrapper is one level; 63 levels of payload reach the limit of 64.
    const auto text = R"({"id":"cmd","payload":)" + nested(63, R"({"a":)", "}", "1") + "}";
    EXPECT_TRUE(readPageEvent(text).has_value());
}

TEST(PageEvent, DropsEverythingElse)
{
    // The too deep payload has 64 levels, which makes 65 with the wrapper, one more than the test
    // above gets through. The cases with 100000 levels or more could exhaust the stack of a parser
    // that recursed into them, so they have to be refused before that happens.
    const std::vector<std::pair<const char*, juce::String>> cases = {
        {"empty", ""},
        {"not JSON", "not json"},
        {"truncated", R"({"id":"cmd","payload":{"t":"x")"},
        {"a bare string", R"("cmd")"},
        {"an array", R"([{"id":"cmd","payload":{}}])"},
        {"no id", R"({"payload":{"t":"x"}})"},
        {"a numeric id", R"({"id":5,"payload":{"t":"x"}})"},
        {"an empty id", R"({"id":"","payload":{"t":"x"}})"},
        {"no payload", R"({"id":"cmd"})"},
        {"a null payload", R"({"id":"cmd","payload":null})"},
        {"a string payload", R"({"id":"cmd","payload":"{\"t\":\"x\"}"})"},
        {"a numeric payload", R"({"id":"cmd","payload":42})"},
        {"an array payload", R"({"id":"cmd","payload":[{"t":"x"}]})"},
        {"a too deep payload", R"({"id":"cmd","payload":)" + nested(64, R"({"a":)", "}", "1") + "}"},
        {"deep arrays", nested(200000, "[", "]", "")},
        {"deep objects, unclosed", juce::String::repeatedString(R"({"a":)", 100000)},
        // A quote inside a single-quoted string must not hide the brackets after it.
        {"deep arrays behind a quote", "['\"'," + nested(100000, "[", "]", "") + "]"},
        {"deep arrays behind an escaped quote", "[\"\\\"\"," + nested(100000, "[", "]", "") + "]"},
    };
    for (const auto& [name, text] : cases)
        EXPECT_FALSE(readPageEvent(text).has_value()) << name;
}

} // namespace
