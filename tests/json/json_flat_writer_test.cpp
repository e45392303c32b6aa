// JSONFlatObject renders the same bytes as building the JSON value and dumping it: random
// member sets (repeated keys, keys of any bytes, texts up to 1 MiB), several layouts, and
// written in place at exactly its size.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "json.h"
#include "json_writer.h"

namespace {

// The keys of the command payloads, and a few that sort between and around them.
const char* const kKeys[] = {"wv",
                             "url",
                             "html",
                             "js",
                             "title",
                             "nil",
                             "nil0",
                             "nil1",
                             "nil2",
                             "nil3",
                             "x",
                             "y",
                             "w",
                             "h",
                             "type",
                             "token",
                             "base_dir",
                             "message",
                             "submessage",
                             "permitted_exts",
                             "context",
                             "parent",
                             "boilerplate_js",
                             "has_pem_cert",
                             "pem_cert",
                             "",
                             "A",
                             "wv ",
                             "\xff",
                             "n\\\"q"};

// The two arguments handed alike to the JSON value's dump() and to the flat object's constructor.
struct Layout {
    int depth;
    std::string tab;
};
// The first entry is the layout of the command payloads and the one LargeTexts uses. The others
// cover zero, negative and deeper depths, and tabs that are empty or longer than one character.
const Layout kLayouts[] = {{1, " "}, {0, ""}, {-1, " "}, {3, "\t"}, {2, "ab"}, {1, ""}};

// Draws everything from one seeded engine, so a failing round comes back with the same seed.
// Adding, removing or reordering a draw changes every case after it.
class Generator {
  public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    std::string text(std::size_t maxLength) {
        // The length is 0 to maxLength inclusive, hence the + 1.
        std::string s(rng_() % (maxLength + 1), '\0');
        // Drawn once per text, so a whole text is either mostly lowercase letters or made of
        // arbitrary bytes, NUL included.
        const bool plain = rng_() % 2 == 0;
        for (char& c : s) {
            const std::uint64_t r = rng_();
            c = plain ? static_cast<char>(r % 8 == 0 ? "\"\\\n\t"[r % 4] : 'a' + r % 26)
                      : static_cast<char>(r);
        }
        return s;
    }
    std::string key() {
        // One key in five is random, up to 6 bytes long and possibly empty. The rest come from a
        // list of 30, short enough that keys often repeat within an object and exercise
        // replacement.
        if (rng_() % 5 == 0) {
            return text(6);
        }
        return kKeys[rng_() % (sizeof kKeys / sizeof kKeys[0])];
    }
    std::uint64_t next() { return rng_(); }

  private:
    std::mt19937_64 rng_;
};

// One member both ways: into the JSON value (as a command builds it) and the flat object.
struct Member {
    std::string key;
    // Tells which one of the four fields below holds the value; the others keep their zero or
    // empty start value.
    JSONMember::Kind kind;
    std::string text;
    long integer;
    double number;
    bool flag;
};

Member randomMember(Generator& gen, std::size_t maxText) {
    // The braces evaluate from left to right, so the key is drawn before the kind and the sequence
    // stays reproducible. The cast relies on the four kinds being numbered 0 to 3; with a fifth,
    // the modulus has to grow too.
    Member m{gen.key(), static_cast<JSONMember::Kind>(gen.next() % 4), {}, 0, 0.0, false};
    switch (m.kind) {
        case JSONMember::Kind::Text:
            // Only one text in four may reach maxText; the others stay at 100 bytes or fewer,
            // which keeps thousands of rounds quick.
            m.text = gen.text(gen.next() % 4 == 0 ? maxText : 100);
            break;
        case JSONMember::Kind::Integer: {
            const long extremes[] = {0, -1, LONG_MIN, LONG_MAX, 7};
            // Half the integers come from the edge values, the other half from a full-width draw,
            // which is negative about half the time.
            m.integer = gen.next() % 2 ? extremes[gen.next() % 5] : static_cast<long>(gen.next());
            break;
        }
        case JSONMember::Kind::Float:
            // Going through long first gives negative values as well, and the division leaves a
            // fractional part in most of them.
            m.number = static_cast<double>(static_cast<long>(gen.next())) / 1e6;
            break;
        case JSONMember::Kind::Boolean:
            m.flag = gen.next() % 2 == 0;
            break;
    }
    return m;
}

// Builds the object both ways member by member, so a repeated key replaces its earlier value in
// both, even when the kind changes.
void expectSameBytes(const std::vector<Member>& members, const Layout& layout) {
    JSON value = Object();
    JSONFlatObject flat(layout.depth, layout.tab);
    for (const Member& m : members) {
        switch (m.kind) {
            case JSONMember::Kind::Text:
                value[m.key] = m.text;
                // The view carries the length, so NUL bytes in a random text are kept. A plain C
                // string would end at the first one.
                flat.set(JSONMember::text(m.key, std::string_view(m.text)));
                break;
            case JSONMember::Kind::Integer:
                value[m.key] = m.integer;
                flat.set(JSONMember::integer(m.key, m.integer));
                break;
            case JSONMember::Kind::Float:
                value[m.key] = m.number;
                flat.set(JSONMember::floating(m.key, m.number));
                break;
            case JSONMember::Kind::Boolean:
                value[m.key] = m.flag;
                flat.set(JSONMember::boolean(m.key, m.flag));
                break;
        }
    }
    const std::string expected = value.dump(layout.depth, layout.tab);
    // A repeated key counts once on both sides, so this can be less than members.size().
    ASSERT_EQ(flat.count(), static_cast<std::size_t>(value.size()));
    // Checked before write(), which gets a bare pointer and no capacity. A wrong size ends the
    // helper here instead of letting the write run past the buffer.
    ASSERT_EQ(flat.size(), expected.size());
    // Written in place into a buffer of exactly that size, followed by guard bytes.
    std::string buffer(expected.size() + 64, '\x5a');
    ASSERT_EQ(flat.write(buffer.data()), buffer.data() + expected.size());
    ASSERT_EQ(buffer.substr(0, expected.size()), expected);
    ASSERT_EQ(buffer.substr(expected.size()), std::string(64, '\x5a'));
    ASSERT_EQ(flat.dump(), expected);
}

TEST(JsonFlatWriter, RandomMemberSetsRenderLikeTheValue) {
    Generator gen(1218);
    for (int round = 0; round < 4000; ++round) {
        std::vector<Member> members;
        // Anything from no member up to a full object. Repeated keys can only lower the count, so
        // set() has no reason to refuse one.
        const std::size_t count = gen.next() % (JSONFlatObject::kCapacity + 1);
        for (std::size_t i = 0; i < count; ++i) {
            members.push_back(randomMember(gen, 2000));
        }
        SCOPED_TRACE(testing::Message() << "round " << round);
        expectSameBytes(members, kLayouts[round % (sizeof kLayouts / sizeof kLayouts[0])]);
        // A failed ASSERT in expectSameBytes returns from that helper only. Without this check the
        // remaining rounds would run on and bury the first failure.
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(JsonFlatWriter, LargeTexts) {
    Generator gen(99);
    for (std::size_t size : {std::size_t{64} << 10, std::size_t{1} << 20}) {
        for (int round = 0; round < 3; ++round) {
            std::vector<Member> members = {
                {"wv", JSONMember::Kind::Integer, {}, 3, 0, false},
                {"html", JSONMember::Kind::Text, gen.text(size), 0, 0, false},
                {"nil1", JSONMember::Kind::Text, "none", 0, 0, false}};
            // The generator picks a random length up to size, so the text is filled up to exactly
            // size with quotation marks, each of which doubles when escaped.
            members[1].text.resize(size, '"');
            SCOPED_TRACE(size);
            expectSameBytes(members, kLayouts[0]);
        }
    }
}

// Sizing is kept between set() calls only: a member set after size() counts.
TEST(JsonFlatWriter, SetAfterSizeResizes) {
    JSONFlatObject flat;
    flat.set(JSONMember::integer("wv", 1));
    // This call makes the object work out its size, which the next two set() calls must
    // invalidate: one adds a member, the other replaces 1 with the longer 12.
    const std::size_t before = flat.size();
    flat.set(JSONMember::text("url", "a\"b"));
    flat.set(JSONMember::integer("wv", 12));
    EXPECT_GT(flat.size(), before);
    JSON value;
    // The keys go in here in the opposite order, url before wv. Equal text shows that the order of
    // the set() calls does not reach the output.
    value["url"] = "a\"b";
    value["wv"] = 12;
    EXPECT_EQ(flat.dump(), value.dump(1, " "));
}

TEST(JsonFlatWriter, Refusals) {
    JSONFlatObject flat;
    // The cast selects the pointer form of text(), which must throw on null.
    EXPECT_THROW(JSONMember::text("url", static_cast<const char*>(nullptr)), std::invalid_argument);
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < JSONFlatObject::kCapacity; ++i) {
        // Numbering from 100 keeps the keys distinct. The k999 tried below is new only as long as
        // kCapacity stays under 900.
        keys.push_back("k" + std::to_string(100 + i));
    }
    for (const std::string& key : keys) {
        flat.set(JSONMember::boolean(key, true));
    }
    // A known key is still replaced; a new one does not fit.
    EXPECT_NO_THROW(flat.set(JSONMember::boolean(keys[3], false)));
    EXPECT_THROW(flat.set(JSONMember::boolean("k999", true)), std::length_error);
    // Neither the replacement nor the refused key changed the number of members.
    EXPECT_EQ(flat.count(), JSONFlatObject::kCapacity);
}

}  // namespace
