// Value type: classes, conversion on write, non-converting reads, copies and moves.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "json.h"
#include "json_test_util.h"

namespace {

using C = JSON::Class;

// The static_assert stops the build if the enum's size changes, and the table ties each enumerator
// to its number. The same loop checks that Make returns a value of exactly the class it was asked
// for.
TEST(JsonValue, ClassNumbersAreFixed) {
    static_assert(sizeof(JSON::Class) == 4);
    const std::pair<C, int> numbers[] = {{C::Null, 0},   {C::Object, 1}, {C::Array, 2},
                                         {C::String, 3}, {C::Float, 4},  {C::Integer, 5},
                                         {C::Boolean, 6}};
    for (const auto& [c, n] : numbers) {
        EXPECT_EQ(static_cast<int>(c), n);
        EXPECT_EQ(JSON::Make(c).JSONType(), c);
    }
}

TEST(JsonValue, AssignmentPicksTheClass) {
    JSON v;
    EXPECT_TRUE(v.IsNull());
    v = true;
    EXPECT_EQ(v.JSONType(), C::Boolean);  // a bool never becomes an Integer
    // A char counts as a number, not as a one-letter text: 'A' is stored as its character code,
    // 65.
    v = 'A';
    EXPECT_EQ(v.JSONType(), C::Integer);
    EXPECT_EQ(v.toInt(), 65);
    v = static_cast<short>(-3);
    EXPECT_EQ(v.toInt(), -3);  // sign-extended
    v = LONG_MIN;
    EXPECT_EQ(v.toInt(), LONG_MIN);
    v = 2.5f;
    EXPECT_EQ(v.JSONType(), C::Float);
    EXPECT_EQ(v.toFloat(), 2.5);
    v = "text";
    EXPECT_EQ(v.JSONType(), C::String);
    v = 7;
    EXPECT_EQ(v.JSONType(), C::Integer);  // the text is released
    v = std::string("abc");
    EXPECT_EQ(v.toString(), "abc");
}

TEST(JsonValue, NullTextPointerThrowsAndLeavesAString) {
    // The Integer switches to String before the text is built, so when the construction throws,
    // the 5 is already gone and an empty String remains.
    JSON v = 5;
    const char* none = nullptr;
    try {
        v = none;
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        // This wording comes from the standard library, so the exact comparison holds only with a
        // library that uses the same text.
        EXPECT_STREQ(e.what(), "basic_string: construction from null is not valid");
    }
    EXPECT_EQ(v.JSONType(), C::String);
    EXPECT_EQ(v.toString(), "");

    // Here the value is a String already, so no class change comes before the throw and the old
    // text survives.
    JSON s = "kept";
    EXPECT_THROW(s = none, std::logic_error);
    EXPECT_EQ(s.toString(), "kept");
}

// Reads of the wrong class yield zero values and ok == false, and never convert.
TEST(JsonValue, ReadsDoNotConvert) {
    // One value of each class. The scalars hold non-zero content, so a successful read can be told
    // from the zero value that a failed read returns.
    const JSON values[] = {JSON(), Object(), Array(), JSON("7"), JSON(2.0), JSON(1), JSON(true)};
    for (const JSON& v : values) {
        SCOPED_TRACE(static_cast<int>(v.JSONType()));
        // Starting from true means the first read has to clear the flag itself when the class is
        // wrong. Later reads reuse the variable, so each of them must set it both ways.
        bool ok = true;
        const double f = v.toFloat(ok);
        EXPECT_EQ(ok, v.JSONType() == C::Float);
        // The expected value depends on the flag just checked: only the Float gives 2.0. The
        // Integer 1 reads as 0.0 here, although it could be converted without loss.
        EXPECT_EQ(f, ok ? 2.0 : 0.0);
        const long i = v.toInt(ok);
        EXPECT_EQ(ok, v.JSONType() == C::Integer);
        EXPECT_EQ(i, ok ? 1 : 0);
        const bool b = v.toBool(ok);
        EXPECT_EQ(ok, v.JSONType() == C::Boolean);
        EXPECT_EQ(b, ok);
        const std::string s = v.toString(ok);
        EXPECT_EQ(ok, v.JSONType() == C::String);
        EXPECT_EQ(s, ok ? "7" : "");
        const bool container = v.JSONType() == C::Object || v.JSONType() == C::Array;
        // -1 separates "not a container" from an empty container. An Object has a size but no
        // length, so an empty one gives 0 here and -1 on the next line.
        EXPECT_EQ(v.size(), container ? 0 : -1);
        EXPECT_EQ(v.length(), v.JSONType() == C::Array ? 0 : -1);
        EXPECT_FALSE(v.hasKey(""));
    }
}

TEST(JsonValue, ToStringIsEscaped) {
    // Four characters go in and six come out, because the quote and the newline each become a
    // backslash pair.
    JSON v = "a\"b\n";
    EXPECT_EQ(v.toString(), "a\\\"b\\n");
}

TEST(JsonValue, KeyAccessConvertsAndInserts) {
    JSON v = arr({1, 2, 3});
    // Using a text key on an Array replaces it with an Object. The three elements are dropped, and
    // the size is then 1 for the new Null member.
    JSON& x = v["x"];
    EXPECT_TRUE(x.IsNull());
    EXPECT_EQ(v.JSONType(), C::Object);
    EXPECT_EQ(v.size(), 1);
    v.at("missing") = 1;  // the writing at() inserts too
    EXPECT_TRUE(v.hasKey("missing"));
    EXPECT_EQ(v.size(), 2);

    // The const reference selects the read-only at(), which throws for an absent key where the
    // writing form would insert it.
    const JSON& cv = v;
    EXPECT_EQ(cv.at("missing").toInt(), 1);
    try {
        cv.at("absent");
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "map::at");
    }
    // The failed read must not leave a Null member behind, so both the key and the count are
    // checked.
    EXPECT_FALSE(v.hasKey("absent"));
    EXPECT_EQ(v.size(), 2);
}

TEST(JsonValue, IndexAccessConvertsAndGrows) {
    JSON v;
    // Index 3 on a Null value makes an Array of four: positions 0 to 2 are filled with Null and
    // the returned reference is the last one.
    JSON& fourth = v[3];
    fourth = "d";
    EXPECT_EQ(v.JSONType(), C::Array);
    EXPECT_EQ(v.length(), 4);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_TRUE(v.at(i).IsNull());
    }
    v[1] = 5;
    EXPECT_EQ(v.length(), 4);  // no growth below the count
    EXPECT_EQ(v.at(3).toString(), "d");

    // The member "a" is lost in the conversion, and the new Array holds only element 0.
    JSON o = obj({{"a", 1}});
    o.at(0) = true;  // the writing at() converts
    EXPECT_EQ(o.JSONType(), C::Array);
    EXPECT_EQ(o.length(), 1);
}

TEST(JsonValue, IndexAtTheUnsignedLimitThrows) {
    JSON v = arr({1});
    // Holding index UINT_MAX takes UINT_MAX + 1 elements, a count that wraps to 0 in unsigned
    // arithmetic. Both writing forms throw instead, and the single element stays.
    EXPECT_THROW(v[UINT_MAX], std::length_error);
    EXPECT_THROW(v.at(UINT_MAX), std::length_error);
    EXPECT_EQ(v.length(), 1);
}

TEST(JsonValue, ReadOnlyIndexAccess) {
    const JSON v = arr({1, 2});
    EXPECT_EQ(v.at(1).toInt(), 2);
    try {
        v.at(5);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        // This is the libstdc++ message for a deque, with the index and the count filled in, so
        // another standard library would fail this comparison.
        EXPECT_STREQ(e.what(),
                     "deque::_M_range_check: __n (which is 5)>= this->size() (which is 2)");
    }
}

// The read-only forms on a value of the other classes throw and change nothing.
TEST(JsonValue, ReadOnlyAccessOnWrongClassThrows) {
    const JSON values[] = {JSON(), JSON("s"), JSON(1), JSON(1.0), JSON(false), Object(), arr({1})};
    for (const JSON& v : values) {
        SCOPED_TRACE(static_cast<int>(v.JSONType()));
        const std::string before = v.dump(0, "");
        // Each container skips the access form that fits it: the Object is tried only by index and
        // the Array only by key, while the other classes are tried by both.
        if (v.JSONType() != C::Object) {
            EXPECT_THROW(v.at("k"), std::out_of_range);
        }
        if (v.JSONType() != C::Array) {
            EXPECT_THROW(v.at(0), std::out_of_range);
        }
        EXPECT_EQ(v.dump(0, ""), before);
    }
}

TEST(JsonValue, SetType) {
    // Setting the class a value already has keeps its content. A different class, as in the second
    // half, discards the content and starts from that class's zero value.
    JSON s = "abc";
    s.SetType(C::String);
    EXPECT_EQ(s.toString(), "abc");
    JSON i = 7;
    i.SetType(C::Integer);
    EXPECT_EQ(i.toInt(), 7);
    JSON o = obj({{"a", 1}});
    o.SetType(C::Object);
    EXPECT_EQ(o.size(), 1);

    i.SetType(C::Boolean);
    EXPECT_EQ(i.JSONType(), C::Boolean);
    // The old 7 is not converted, otherwise this would read true.
    EXPECT_FALSE(i.toBool());
    s.SetType(C::Float);
    EXPECT_EQ(s.toFloat(), 0.0);
    o.SetType(C::Array);
    EXPECT_EQ(o.length(), 0);
    o.SetType(C::Null);
    EXPECT_TRUE(o.IsNull());
}

TEST(JsonValue, CopiesAreDeepAndMovesEmptyTheSource) {
    JSON src = obj({{"list", arr({1, obj({{"k", "v"}})})}, {"n", 1}});
    JSON copy = src;
    // The write goes three levels down in the copy, so any shared inner container would show up as
    // a change in src.
    copy["list"][1]["k"] = "changed";
    copy["n"] = 2;
    EXPECT_EQ(src["list"][1]["k"].toString(), "v");
    EXPECT_EQ(src["n"].toInt(), 1);

    JSON assigned;
    assigned = src;
    EXPECT_SAME_JSON(assigned, src);

    JSON moved = std::move(src);
    EXPECT_TRUE(src.IsNull());  // NOLINT(bugprone-use-after-move)
    EXPECT_SAME_JSON(moved, assigned);
    JSON target = "old";
    target = std::move(moved);
    EXPECT_TRUE(moved.IsNull());  // NOLINT(bugprone-use-after-move)
    EXPECT_SAME_JSON(target, assigned);

    // The alias makes the next lines a real self-assignment. Unlike a move into another value, a
    // self-move must leave the content in place.
    JSON& self = target;
    target = self;
    EXPECT_SAME_JSON(target, assigned);
    target = std::move(self);
    EXPECT_SAME_JSON(target, assigned);
}

// Assigning a value one of its own members or elements keeps that member's content.
TEST(JsonValue, AssigningOwnMemberIsSafe) {
    JSON o = obj({{"inner", obj({{"k", "v"}})}, {"other", 1}});
    // The right side lives inside the value being overwritten, so its content has to be secured
    // before the old members are released.
    o = o["inner"];
    EXPECT_SAME_JSON(o, obj({{"k", "v"}}));

    JSON a = arr({arr({1, 2}), 3});
    a = std::move(a[0]);
    EXPECT_SAME_JSON(a, arr({1, 2}));

    JSON s = obj({{"t", "text"}});
    s = s["t"];
    EXPECT_EQ(s.toString(), "text");

    // A key that refers into the content being replaced.
    JSON holder = arr({obj({{"key", 1}})});
    // The key is a reference to a string inside the Array's first element. Indexing by it turns
    // holder into an Object and destroys that element, so the key must be preserved before the
    // conversion.
    const std::string& key = holder[0].ObjectRange().begin()->first;
    holder[key] = 2;
    EXPECT_SAME_JSON(holder, obj({{"key", 2}}));
}

TEST(JsonValue, ListConstructor) {
    // Arguments are taken in pairs of key and value. The 5 is not a String and its text reads as
    // empty, so the second pair is stored under the key "".
    const JSON pairs{"k", 1, 5, 2};
    EXPECT_SAME_JSON(pairs, obj({{"", 2}, {"k", 1}}));
    EXPECT_EQ(pairs.ObjectRange().begin()->first, "");

    // With a repeated key the later pair wins.
    const JSON repeated{"k", 1, "k", 2};
    EXPECT_SAME_JSON(repeated, obj({{"k", 2}}));

    const JSON escaped{"a\"b", true};
    EXPECT_TRUE(escaped.hasKey("a\\\"b"));

    // A last argument without a partner is dropped.
    const JSON odd{"a", 1, "dangling"};
    EXPECT_SAME_JSON(odd, obj({{"a", 1}}));
    // Braces choose the list constructor even for one argument, so this is an unpaired key and
    // gives an empty Object, not the String that JSON("only") gives.
    const JSON one{"only"};
    EXPECT_SAME_JSON(one, Object());
}

TEST(JsonValue, RangesIterateInOrder) {
    JSON o;
    o["b"] = 1;
    o["a"] = 2;
    o["B"] = 3;
    std::vector<std::string> keys;
    for (auto& [key, value] : o.ObjectRange()) {
        keys.push_back(key);
        value = 0;  // the modifiable view reaches the members
    }
    // Keys come in byte order, not insertion order: 'B' is 0x42 and sorts before 'a' at 0x61.
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(o["a"].toInt(), 0);

    JSON a = arr({1, 2, 3});
    long sum = 0;
    for (const JSON& e : std::as_const(a).ArrayRange()) {
        // Shifting by ten makes the result depend on order: 1, then 12, then 123.
        sum = sum * 10 + e.toInt();
    }
    EXPECT_EQ(sum, 123);

    int visited = 0;
    // Asking for the wrong kind of range gives an empty one and, unlike indexing, does not convert
    // the value.
    for (const JSON& e : o.ArrayRange()) {  // an Object has no elements
        (void)e;
        ++visited;
    }
    for (const auto& m : a.ObjectRange()) {  // an Array has no members
        (void)m;
        ++visited;
    }
    for (const JSON& e : JSON(1).ArrayRange()) {
        (void)e;
        ++visited;
    }
    EXPECT_EQ(visited, 0);
    EXPECT_EQ(a.JSONType(), C::Array);
}

}  // namespace
