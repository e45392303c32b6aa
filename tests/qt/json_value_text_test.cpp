#include "json_value_text.h"

#include <gtest/gtest.h>

#include <string>

TEST(JsonValueText, WholeValuesPass) {
    for (const char* text :
         {"0", "-0", "2", "-12.5e+3", "1E-7", "true", "false", "null", "\"\"", "\"a\\\"b\\\\\"",
          "\"\\u00e9\\n\\/\"", "\"\xc3\xa9\"", "[]", "{}", " [ 1 , [ ] , { } ] ", "[[[\"x\"]]]",
          "{\"a\":{\"b\":[1,{\"c\":null}]},\"d\":\"e\"}", "\n\t{ \"k\" : 1 }\r\n"}) {
        EXPECT_TRUE(isOneJsonValue(text)) << text;
    }
}

TEST(JsonValueText, AnythingElseIsRefused) {
    // Texts that would add members to the event they are put in come first.
    for (const char* text : {"1,\"id\":7",
                             "1},{\"ok\":false",
                             "\"a\",\"b\"",
                             "[1]]",
                             "{\"a\":1}}",
                             "",
                             " ",
                             "[",
                             "{",
                             "[1,]",
                             "{\"a\":1,}",
                             "{\"a\"}",
                             "{a:1}",
                             "{\"a\" 1}",
                             "[1 2]",
                             "01",
                             "1.",
                             ".5",
                             "-",
                             "1e",
                             "+1",
                             "tru",
                             "nul",
                             "undefined",
                             "NaN",
                             "\"abc",
                             "\"\\x\"",
                             "\"\\u12g4\"",
                             "\"tab\there\"",
                             "'a'",
                             "[1]x"}) {
        EXPECT_FALSE(isOneJsonValue(text)) << text;
    }
}

TEST(JsonValueText, NestingBeyondTheBoundIsRefused) {
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    EXPECT_TRUE(isOneJsonValue(deep, 600));
    EXPECT_FALSE(isOneJsonValue(deep, 599));
    // Far deeper than any stack would take as recursion.
    const std::string deeper = std::string(1000000, '[') + std::string(1000000, ']');
    EXPECT_FALSE(isOneJsonValue(deeper, 512));
    EXPECT_TRUE(isOneJsonValue(deeper, 1000000));
}

TEST(JsonValueText, EveryByteOfALongStringIsChecked) {
    // Long strings are stepped over several bytes at a time: a byte that ends the string,
    // escapes or is not allowed must be seen at every position within such a step.
    const std::string plain(40, 'a');
    for (std::size_t at = 0; at < plain.size(); ++at) {
        std::string text = plain;
        text[at] = '\n';
        EXPECT_FALSE(isOneJsonValue("\"" + text + "\"")) << "control character at " << at;
        text[at] = '"';
        EXPECT_FALSE(isOneJsonValue("\"" + text + "\"")) << "inner quote at " << at;
        EXPECT_TRUE(isOneJsonValue("[\"" + plain.substr(0, at) + "\"]")) << "end at " << at;
        text[at] = '\\';
        EXPECT_FALSE(isOneJsonValue("\"" + text + "\"")) << "lone backslash at " << at;
        text.insert(at, "\\");
        EXPECT_TRUE(isOneJsonValue("\"" + text + "\"")) << "escaped backslash at " << at;
        text = plain;
        text.replace(at, 1, "\x1f\xc3\xa9");
        EXPECT_FALSE(isOneJsonValue("\"" + text + "\"")) << "unit separator at " << at;
        text.replace(at, 1, "\x7f");
        EXPECT_TRUE(isOneJsonValue("\"" + text + "\"")) << "DEL and UTF-8 at " << at;
    }
    EXPECT_FALSE(isOneJsonValue("\"" + plain)) << "no closing quote";
}

TEST(JsonValueText, StringsAreWrittenAsThePagesStringifyWritesThem) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"q\"b\\c/", "\"q\\\"b\\\\c/\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"\xc3\xa9\xe4\xb8\xad\xe2\x80\xa8", "\"\xc3\xa9\xe4\xb8\xad\xe2\x80\xa8\""},
        {std::string(37, 'a') + "\n" + std::string(3, 'b'),
         "\"" + std::string(37, 'a') + "\\n" + std::string(3, 'b') + "\""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        makeJsonString(text);
        EXPECT_EQ(text, c.json);
        EXPECT_TRUE(isOneJsonValue(text)) << text;
    }
}
