/*
 * Checks how the text of one command becomes a set of named text fields, and how those fields are
 * read back. The first test runs a table of texts through readCommand and compares the verdict
 * and, for accepted texts, the whole set of fields. The second reads a single command and asks
 * stringField, numberField and boolField for present, missing and ill-fitting values. Together
 * they pin down a reader of one flat object per text, which keeps numbers and bare words as text
 * until a caller asks for a number or a switch.
 */
#include "webview/helper/CommandReader.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvex::webview::helper
{
namespace
{
// One row of the table. Rows that expect a rejection leave the fields empty, since these are not
// compared then.
struct Case
{
    const char* name;
    std::string text;
    bool reads;
    Command fields; // what a command that reads holds
};

// Appends the piece the given number of times to build the big inputs below; zero times gives an
// empty string.
std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int n = 0; n < times; ++n)
        out += piece;
    return out;
}

// Well-formed JSON of 600,001 bytes with 100,000 objects inside one another, so the nesting is the
// only ground for refusing it. A reader that called itself for each level could run out of stack
// here.
const std::string kDeep = repeated("{\"a\":", 100000) + "1" + repeated("}", 100000);
// The same depth made of arrays under a single key, with the brackets balanced.
const std::string kDeepArrays = "{\"a\":" + repeated("[", 100000) + repeated("]", 100000) + "}";
// A flat object whose value has 1,000,000 characters (250,000 times four): length alone is no
// reason to reject.
const std::string kLongValue = "{\"data\":\"" + repeated("QUJD", 250000) + "\"}";
} // namespace

// A failing row prints its name, and EXPECT lets the rows after it still run.
TEST(CommandReader, ReadsFlatObjectsAndRejectsAnythingElse)
{
    const Case cases[]{
        // What the editor sends.
        {"load", R"({"op":"load","url":"alveriq://app/"})", true, {{"op", "load"}, {"url", "alveriq://app/"}}},
        {"emit with a payload of JSON text",
         R"({"op":"emit","id":"state","payload":"{\"a\":[1,2]}"})",
         true,
         {{"op", "emit"}, {"id", "state"}, {"payload", R"({"a":[1,2]})"}}},
        {"resource",
         R"({"op":"resource","seq":12,"found":true,"mime":"text/html","data":"PGI+"})",
         true,
         {{"op", "resource"}, {"seq", "12"}, {"found", "true"}, {"mime", "text/html"}, {"data", "PGI+"}}},
        {"empty object", "{}", true, {}},
        {"spaces, tabs and line breaks between tokens",
         " \t\r\n{ \"a\" :\n\"b\" ,\t\"c\" : 1 } \n",
         true,
         {{"a", "b"}, {"c", "1"}}},
        {"empty key and value", R"({"":""})", true, {{"", ""}}},
        {"the last of a key given twice counts", R"({"a":"1","a":"2"})", true, {{"a", "2"}}},

        // Numbers and the other bare words keep their text.
        {"numbers",
         R"({"i":-42,"f":3.25,"e":1.5e+3,"z":0,"big":123456789012345678901234567890})",
         true,
         {{"i", "-42"}, {"f", "3.25"}, {"e", "1.5e+3"}, {"z", "0"}, {"big", "123456789012345678901234567890"}}},
        {"true, false and null",
         R"({"t":true,"f":false,"n":null})",
         true,
         {{"t", "true"}, {"f", "false"}, {"n", "null"}}},
        {"a value with nothing in it", R"({"a":})", false, {}},
        {"a bare word stops at what cannot be in one", R"({"a":1 2})", false, {}},

        // Escapes.
        {"control escapes", R"({"s":"a\nb\rc\td\be\ff\ag"})", true, {{"s", "a\nb\rc\td\be\ff\ag"}}},
        {"a quote, a backslash and a slash", R"({"s":"\"\\\/"})", true, {{"s", "\"\\/"}}},
        {"any other escaped character stands for itself", R"({"s":"\q\'"})", true, {{"s", "q'"}}},
        {"an escaped quote in a key", R"({"a\"b":1})", true, {{"a\"b", "1"}}},
        {"an escape cut off", "{\"s\":\"\\", false, {}},

        // Unicode.
        {"\\u in one, two and three bytes of UTF-8",
         R"({"s":"\u0041\u00e9\u20AC"})",
         true,
         {{"s", "A\xc3\xa9\xe2\x82\xac"}}},
        {"\\u0000 is a character like any", R"({"s":"a\u0000b"})", true, {{"s", std::string("a\0b", 3)}}},
        {"a surrogate pair is one character", R"({"s":"\ud83d\ude00"})", true, {{"s", "\xf0\x9f\x98\x80"}}},
        {"a lone high half", R"({"s":"\ud83dx"})", true, {{"s", "\xef\xbf\xbdx"}}},
        {"a lone high half at the end", R"({"s":"\ud83d"})", true, {{"s", "\xef\xbf\xbd"}}},
        {"a lone low half", R"({"s":"\ude00"})", true, {{"s", "\xef\xbf\xbd"}}},
        {"a high half before another character's escape",
         R"({"s":"\ud83d\u0041"})",
         true,
         {{"s", "\xef\xbf\xbd"
                "A"}}},
        {"a high half before a whole pair",
         R"({"s":"\ud83d\ud83d\ude00"})",
         true,
         {{"s", "\xef\xbf\xbd\xf0\x9f\x98\x80"}}},
        {"UTF-8 bytes are kept as they are",
         "{\"s\":\"\xc3\xa9\xf0\x9f\x8e\xb9\"}",
         true,
         {{"s", "\xc3\xa9\xf0\x9f\x8e\xb9"}}},
        {"bad hex digits", R"({"s":"\u00g1"})", false, {}},
        {"bad hex digits in the low half", R"({"s":"\ud83d\udz00"})", false, {}},
        {"too few hex digits", R"({"s":"\u00"})", false, {}},

        // Nesting.
        {"a nested object", R"({"a":{"b":1}})", false, {}},
        {"an array", R"({"a":[1,2]})", false, {}},
        {"an array at the top", "[1]", false, {}},
        {"huge depth of objects", kDeep, false, {}},
        {"huge depth of arrays", kDeepArrays, false, {}},

        // Truncation.
        {"nothing", "", false, {}},
        {"only spaces", "  \n", false, {}},
        {"an opening brace alone", "{", false, {}},
        {"a key alone", R"({"a")", false, {}},
        {"a key and a colon", R"({"a":)", false, {}},
        {"a string that never ends", R"({"a":"bc)", false, {}},
        {"a missing closing brace", R"({"a":1)", false, {}},
        {"a missing closing brace after a comma", R"({"a":1,)", false, {}},

        // Structure.
        {"a trailing comma", R"({"a":1,})", false, {}},
        {"a missing comma", R"({"a":1 "b":2})", false, {}},
        {"a missing colon", R"({"a" 1})", false, {}},
        {"a key that is not a string", R"({a:1})", false, {}},
        {"a single-quoted key", R"({'a':1})", false, {}},
        {"trailing garbage", R"({"a":1}x)", false, {}},
        {"a second object", R"({"a":1}{"b":2})", false, {}},
        {"a NUL after the object", std::string("{}\0", 3), false, {}},
        {"a string at the top", R"("op")", false, {}},
        {"a long value", kLongValue, true, {{"data", repeated("QUJD", 250000)}}},
    };
    for (const auto& c : cases)
    {
        // A new command for each row, so that no field of an earlier row can slip into the
        // comparison.
        Command command;
        const bool reads = readCommand(c.text, command);
        EXPECT_EQ(reads, c.reads) << c.name;
        // Fields are compared only when the text should read and did. A wrong verdict has been
        // reported already, and what a rejected text leaves in the command is not checked.
        if (c.reads && reads)
        {
            EXPECT_EQ(command, c.fields) << c.name;
        }
    }
}

TEST(CommandReader, FieldsReadAsTextNumbersAndSwitches)
{
    Command command;
    // The checks below all read this command, so the test stops here if it cannot be read.
    ASSERT_TRUE(readCommand(R"({"op":"eval","seq":42,"neg":-7,"text":"12abc","empty":"","found":true,"s":"true",)"
                            R"("no":false})",
                            command));
    EXPECT_EQ(stringField(command, "op"), "eval");
    EXPECT_EQ(stringField(command, "missing"), "");
    EXPECT_EQ(numberField(command, "seq"), 42);
    EXPECT_EQ(numberField(command, "neg"), -7);
    // Leading digits count and the rest is ignored: 12abc gives 12, while eval, with no digits in
    // front, gives 0.
    EXPECT_EQ(numberField(command, "text"), 12);
    EXPECT_EQ(numberField(command, "op"), 0);
    // Empty text and a missing key both give -1, so a caller cannot tell them from a field that
    // holds -1.
    EXPECT_EQ(numberField(command, "empty"), -1);
    EXPECT_EQ(numberField(command, "missing"), -1);
    EXPECT_TRUE(boolField(command, "found"));
    // This field was sent as a quoted string and the one above as a bare word; both are kept as
    // the same text, so both switch on.
    EXPECT_TRUE(boolField(command, "s"));
    EXPECT_FALSE(boolField(command, "no"));
    // A number other than zero is no switch: 42 reads as false, as does an absent key.
    EXPECT_FALSE(boolField(command, "seq"));
    EXPECT_FALSE(boolField(command, "missing"));
}
} // namespace tarvex::webview::helper
