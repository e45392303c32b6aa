// Every command's payload, rendered in place into the segment, is byte for byte the text of
// building the command's JSON value and dumping it with dump(1, " "): random arguments
// (texts of any bytes but NUL, pages up to 1 MiB, integers of the whole range) through the
// exported functions, against what the stand-in host received.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "json.h"
#include "stub_host.h"
#include "vynwebview.h"

namespace {

// A xorshift generator with 64 bits of state. The same seed gives the same arguments on each run,
// so a failing command can be reproduced by its index.
class Random {
  public:
    // The seed must not be 0: shifts and exclusive ors of 0 stay 0 for good.
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // Half of the values are the two extremes, where rendering digits and sign is most delicate;
    // the others are the low 32 bits of a draw, so 0xFFFFFFFF becomes -1.
    int integer() {
        switch (next() % 4) {
            case 0:
                return INT_MIN;
            case 1:
                return INT_MAX;
            default:
                return static_cast<int>(static_cast<uint32_t>(next()));
        }
    }
    // Mostly short texts, now and then one of up to maxLength bytes; the bytes the payload
    // escapes (quotation marks, backslashes, control bytes) come often.
    std::string text(size_t maxLength = 200) {
        // One text in eight has 0 to maxLength bytes, the others 0 to 23, so empty texts occur
        // too.
        size_t length = next() % 8 == 0 ? next() % (maxLength + 1) : next() % 24;
        static const char kSpecial[] = "\"\\\n\r\t\b\f\x01\x1f/\x7f";
        std::string out(length, ' ');
        for (char& c : out) {
            uint64_t r = next();
            // The low bits decide between special and ordinary, the higher ones pick the byte. 1 +
            // n % 255 gives 1 to 255: NUL must not occur, because the texts are passed as C
            // strings and would end early. The - 1 leaves out the NUL that closes kSpecial.
            c = r % 4 == 0 ? kSpecial[(r >> 8) % (sizeof kSpecial - 1)]
                           : static_cast<char>(1 + (r >> 8) % 255);
        }
        return out;
    }

  private:
    uint64_t state_;
};

using Members = std::vector<std::pair<const char*, JSON>>;

// The payloads as they were built before they were rendered in place.
std::string plainReference(const Members& members) {
    // The order in which members are added does not matter: dump writes them in key order, so
    // call_js, listed as wv and js, comes out with js first.
    JSON value;
    for (const auto& [key, member] : members) {
        value[key] = member;
    }
    return value.dump(1, " ");
}

// Members take the place of fillers from the first slot on. With x and y, slot reaches 2 and nil2
// and nil3 are added; with the four members of message_box none is.
std::string windowReference(int wv, const Members& members) {
    static const char* const kFillers[] = {"nil0", "nil1", "nil2", "nil3"};
    JSON value;
    value["wv"] = wv;
    size_t slot = 0;
    for (const auto& [key, member] : members) {
        value[key] = member;
        ++slot;
    }
    for (; slot < 4; ++slot) {
        value[kFillers[slot]] = "none";
    }
    return value.dump(1, " ");
}

// Calls one exported function with random arguments; returns the reference payload.
using Command = std::function<std::string(Random&)>;

// An entry draws its arguments, makes the call and builds the reference from the same values. The
// three factories cover functions of like signature; their lambdas capture by value, since they
// outlive the factory call.
std::vector<std::pair<const char*, Command>> commands() {
    auto window = [](int (*function)(int)) {
        return [function](Random& r) {
            int wv = r.integer();
            function(wv);
            return windowReference(wv, {});
        };
    };
    auto windowText = [](int (*function)(int, const char*), const char* key, size_t maxLength) {
        return [=](Random& r) {
            // Arguments are drawn into variables first: inside a call their order of evaluation
            // would be unspecified, and the sequence could differ between compilers.
            int wv = r.integer();
            std::string text = r.text(maxLength);
            function(wv, text.c_str());
            return windowReference(wv, {{key, text}});
        };
    };
    auto fileDialog = [](int (*function)(int, const char*, const char*, const char*)) {
        return [function](Random& r) {
            int wv = r.integer();
            std::string title = r.text(), base = r.text(), exts = r.text();
            function(wv, title.c_str(), base.c_str(), exts.c_str());
            return windowReference(
                wv, {{"title", title}, {"base_dir", base}, {"permitted_exts", exts}});
        };
    };
    return {
        {"new_context",
         [](Random& r) {
             // pem is drawn even when it goes unused. A null certificate must be rendered as an
             // empty text with has_pem_cert false, which keeps it apart from a certificate that is
             // itself empty.
             std::string js = r.text(4096), pem = r.text();
             const bool hasPem = r.next() % 2 == 0;
             vyn_webview_new_context(js.c_str(), hasPem ? pem.c_str() : nullptr);
             return plainReference({{"boilerplate_js", js},
                                    {"has_pem_cert", hasPem},
                                    {"pem_cert", hasPem ? pem : std::string()}});
         }},
        {"create",
         [](Random& r) {
             int context = r.integer(), parent = r.integer();
             vyn_webview_create(context, parent);
             return plainReference({{"context", context}, {"parent", parent}});
         }},
        {"close",
         [](Random& r) {
             int wv = r.integer();
             vyn_webview_close(wv);
             return plainReference({{"wv", wv}});
         }},
        {"set_url", windowText(vyn_webview_set_url, "url", 2048)},
        {"set_html", windowText(vyn_webview_set_html, "html", 1 << 20)},
        {"run_js", windowText(vyn_webview_run_js, "js", 1 << 20)},
        {"call_js",
         [](Random& r) {
             int wv = r.integer();
             std::string js = r.text(1 << 20);
             // vyn_webview_free_data accepts null, so a failed call does not crash here but shows
             // up later as a missing or different command.
             vyn_webview_free_data(vyn_webview_call_js(wv, js.c_str()));
             return plainReference({{"wv", wv}, {"js", js}});
         }},
        {"open_devtools",
         [](Random& r) {
             int wv = r.integer();
             vyn_webview_open_devtools(wv);
             // The member "nil" takes the first slot, so nil1 to nil3 follow and nil0 does not
             // appear.
             return windowReference(wv, {{"nil", "none"}});
         }},
        {"move",
         [](Random& r) {
             int wv = r.integer(), x = r.integer(), y = r.integer();
             vyn_webview_move(wv, x, y);
             return windowReference(wv, {{"x", x}, {"y", y}});
         }},
        {"resize",
         [](Random& r) {
             int wv = r.integer(), w = r.integer(), h = r.integer();
             vyn_webview_resize(wv, w, h);
             return windowReference(wv, {{"w", w}, {"h", h}});
         }},
        {"hide", window(vyn_webview_hide)},
        {"show", window(vyn_webview_show)},
        {"present", window(vyn_webview_present)},
        {"maximize", window(vyn_webview_maximize)},
        {"minimize", window(vyn_webview_minimize)},
        {"show_normal", window(vyn_webview_show_normal)},
        {"window_state", window(vyn_webview_window_state)},
        {"set_title", windowText(vyn_webview_set_title, "title", 300)},
        {"choose_dir",
         [](Random& r) {
             int wv = r.integer();
             std::string title = r.text(), base = r.text();
             vyn_webview_choose_dir(wv, title.c_str(), base.c_str());
             return windowReference(wv, {{"title", title}, {"base_dir", base}});
         }},
        {"file_open", fileDialog(vyn_webview_file_open)},
        {"file_save", fileDialog(vyn_webview_file_save)},
        {"set_ou_token",
         [](Random& r) {
             int wv = r.integer();
             std::string token = r.text();
             vyn_webview_set_ou_token(wv, token.c_str());
             return plainReference({{"wv", wv}, {"token", token}});
         }},
        {"message_box",
         [](Random& r) {
             int wv = r.integer(), type = r.integer();
             std::string title = r.text(), message = r.text(1000), sub = r.text();
             vyn_webview_message_box(wv, title.c_str(), message.c_str(), sub.c_str(), type);
             return windowReference(
                 wv, {{"title", title}, {"message", message}, {"submessage", sub}, {"type", type}});
         }},
        {"set_loglevel",
         [](Random& r) {
             int level = r.integer();
             vyn_webview_set_loglevel(level);
             // The level stands where other commands have the window.
             return windowReference(level, {});
         }},
    };
}

TEST(PayloadTest, EveryCommandRendersTheBytesOfItsJsonValue) {
    const std::string journal = stubhost::useStubHost("PayloadTest");
    ASSERT_TRUE(vyn_webview_valid());
    Random random(0x9e3779b97f4a7c15ull);
    struct Sent {
        const char* name;
        std::string payload;
    };
    std::vector<Sent> expected;
    const auto table = commands();
    for (int round = 0; round < 12; ++round) {
        for (const auto& [name, command] : table) {
            // command(random) both makes the call and returns what it should have sent.
            expected.push_back({name, command(random)});
        }
    }
    ASSERT_TRUE(vyn_webview_valid());
    // Must precede the reading of the journal and the check for left-over objects at the end.
    vyn_webview_cleanup();

    // The commands, without the pings of vyn_webview_valid and the closing quit.
    std::vector<stubhost::Command> sent;
    for (const stubhost::Command& command : stubhost::readJournal(journal).commands) {
        // 1 is the ping and 2 the quit; the commands in the table use other codes.
        if (command.code != 1 && command.code != 2) {
            sent.push_back(command);
        }
    }
    ASSERT_EQ(sent.size(), expected.size());
    size_t large = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        // The table has 24 entries, so command 30 is entry 6 of the second round, call_js.
        SCOPED_TRACE(std::string(expected[i].name) + ", command " + std::to_string(i));
        EXPECT_EQ(sent[i].payload.size(), expected[i].payload.size());
        // EXPECT_TRUE on == instead of EXPECT_EQ, so that a mismatch does not print two texts of
        // up to a megabyte or more; the sizes are compared separately above.
        EXPECT_TRUE(sent[i].payload == expected[i].payload);
        // Only set_html, run_js and call_js, with texts of up to 1 MiB, can pass 64 KiB.
        large += expected[i].payload.size() > (64u << 10) ? 1 : 0;
    }
    // The random lengths reached the large pages.
    EXPECT_GT(large, 0u);
    EXPECT_TRUE(stubhost::namedObjectsOfThisProcess().empty());
}

}  // namespace
