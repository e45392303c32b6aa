// The exported interface end to end against the stand-in host: every command's payload
// byte for byte, return values, records, events, not-ready values and the export list.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "stub_host.h"
#include "vynwebview.h"

namespace {

// Filler members shared by the payloads of commands that take nothing but a window number. The
// payload comparison is byte for byte, so the two spaces after each comma and the spaces around
// each colon count.
const char* const kWindowFillers =
    R"("nil0" : "none",  "nil1" : "none",  "nil2" : "none",  "nil3" : "none")";

// Builds the whole expected payload for one window: fillers(14) gives the four nil members, then
// "wv" : 14, inside braces padded with two spaces in front and one behind.
std::string fillers(int wv) {
    return std::string("{  ") + kWindowFillers + ",  \"wv\" : " + std::to_string(wv) + " }";
}

class ApiTest : public ::testing::Test {
  protected:
    // Runs before each test and makes no library call itself, so the test's own first call is the
    // one that starts the library. The journal is requested under the current test's name.
    void SetUp() override {
        journalPath_ =
            stubhost::useStubHost(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        // Several tests have already called cleanup by this point, so a second call in a row must
        // be harmless. The check after it makes every test in this fixture also a test that no
        // named object of this process is left behind.
        vyn_webview_cleanup();
        EXPECT_TRUE(stubhost::namedObjectsOfThisProcess().empty());
    }
    // Reads the journal afresh on each call. Tests call vyn_webview_cleanup() first, so that the
    // final quit command is in it.
    std::vector<stubhost::Command> commands() const {
        return stubhost::readJournal(journalPath_).commands;
    }

    std::string journalPath_;
};

// One row of the table below: a call together with what the host must have received and what the
// caller must get back.
struct CommandCase {
    const char* label;
    std::function<int()> call;  // the function's return value, or -1 when it returns nothing
    int code;
    std::string payload;
    int returns;
};

// All rows run in order within one library run, so the order matters: the two new_context rows
// expect 1 and then 2. In the payloads the members are sorted by name, which is why "h" comes
// before the fillers and "x" after "wv". Real arguments take the place of fillers: move keeps only
// nil2 and nil3, and message_box has none left.
TEST_F(ApiTest, EveryCommandSendsItsExactPayloadAndReturnsTheHostsCode) {
    const std::vector<CommandCase> cases = {
        {"new_context with certificate",
         [] { return vyn_webview_new_context("init(\"q\");", "PEM\nDATA"); }, 3,
         R"({  "boilerplate_js" : "init(\"q\");",  "has_pem_cert" : true,  "pem_cert" : "PEM\nDATA" })",
         1},
        {"new_context without certificate", [] { return vyn_webview_new_context("", nullptr); }, 3,
         R"({  "boilerplate_js" : "",  "has_pem_cert" : false,  "pem_cert" : "" })", 2},
        {"create", [] { return vyn_webview_create(7, -3); }, 4,
         R"({  "context" : 7,  "parent" : -3 })", 101},
        {"set_url", [] { return vyn_webview_set_url(2, "https://x.test/?a=1&b=\"2\""); }, 6,
         R"({  "nil1" : "none",  "nil2" : "none",  "nil3" : "none",  "url" : "https://x.test/?a=1&b=\"2\"",  "wv" : 2 })",
         6},
        {"set_html", [] { return vyn_webview_set_html(3, "<p>\n\tx\\y</p>\r"); }, 7,
         R"({  "html" : "<p>\n\tx\\y</p>\r",  "nil1" : "none",  "nil2" : "none",  "nil3" : "none",  "wv" : 3 })",
         7},
        {"run_js with empty script", [] { return vyn_webview_run_js(4, ""); }, 8,
         R"({  "js" : "",  "nil1" : "none",  "nil2" : "none",  "nil3" : "none",  "wv" : 4 })", 8},
        {"open_devtools", [] { return vyn_webview_open_devtools(5); }, 10,
         R"({  "nil" : "none",  "nil1" : "none",  "nil2" : "none",  "nil3" : "none",  "wv" : 5 })",
         10},
        {"move with a negative x", [] { return vyn_webview_move(6, -20, 30); }, 11,
         R"({  "nil2" : "none",  "nil3" : "none",  "wv" : 6,  "x" : -20,  "y" : 30 })", 11},
        {"resize", [] { return vyn_webview_resize(7, 800, 600); }, 12,
         R"({  "h" : 600,  "nil2" : "none",  "nil3" : "none",  "w" : 800,  "wv" : 7 })", 12},
        {"hide", [] { return vyn_webview_hide(-2147483647 - 1); }, 13, fillers(-2147483647 - 1),
         13},
        {"show", [] { return vyn_webview_show(14); }, 14, fillers(14), 14},
        {"present", [] { return vyn_webview_present(15); }, 15, fillers(15), 15},
        {"maximize", [] { return vyn_webview_maximize(16); }, 16, fillers(16), 16},
        {"minimize", [] { return vyn_webview_minimize(17); }, 17, fillers(17), 17},
        {"show_normal", [] { return vyn_webview_show_normal(18); }, 18, fillers(18), 18},
        {"window_state", [] { return vyn_webview_window_state(19); }, 19, fillers(19), 19},
        {"set_title with raw control byte and solidus",
         [] { return vyn_webview_set_title(2, "a\x01/b"); }, 20,
         "{  \"nil1\" : \"none\",  \"nil2\" : \"none\",  \"nil3\" : \"none\",  \"title\" : "
         "\"a\x01/b\",  \"wv\" : 2 }",
         20},
        {"choose_dir", [] { return vyn_webview_choose_dir(9, "Pick", "/home"); }, 21,
         R"({  "base_dir" : "/home",  "nil2" : "none",  "nil3" : "none",  "title" : "Pick",  "wv" : 9 })",
         21},
        {"file_open", [] { return vyn_webview_file_open(10, "Open", "/tmp", "*.txt;*.md"); }, 22,
         R"({  "base_dir" : "/tmp",  "nil3" : "none",  "permitted_exts" : "*.txt;*.md",  "title" : "Open",  "wv" : 10 })",
         22},
        {"file_save", [] { return vyn_webview_file_save(10, "Save", "", ""); }, 23,
         R"({  "base_dir" : "",  "nil3" : "none",  "permitted_exts" : "",  "title" : "Save",  "wv" : 10 })",
         23},
        {"message_box", [] { return vyn_webview_message_box(11, "T", "M", "S", 2); }, 25,
         R"({  "message" : "M",  "submessage" : "S",  "title" : "T",  "type" : 2,  "wv" : 11 })",
         25},
        {"set_loglevel",
         [] {
             // The level travels in the "wv" member, hence fillers(4) as the expected payload. The
             // function returns nothing, so the lambda supplies the -1 that the row expects.
             vyn_webview_set_loglevel(4);
             return -1;
         },
         26, fillers(4), -1},
        {"close reads no result",
         [] {
             // Nothing is read back for close, so the next row matters as much as this one:
             // show(13) must get its own 14, not an answer that belongs to the close.
             vyn_webview_close(12);
             return -1;
         },
         5, R"({  "wv" : 12 })", -1},
        {"show after close gets the show result", [] { return vyn_webview_show(13); }, 14,
         fillers(13), 14},
        {"set_ou_token reads no result",
         [] {
             // Same pattern as close: the window_state row that follows must return 19, which
             // shows that calls and answers are still in step.
             vyn_webview_set_ou_token(14, "tok");
             return -1;
         },
         24, R"({  "token" : "tok",  "wv" : 14 })", -1},
        {"window_state after set_ou_token", [] { return vyn_webview_window_state(14); }, 19,
         fillers(14), 19},
    };
    for (const CommandCase& c : cases) {
        // A non-fatal check, so one wrong return value does not hide the results of later rows;
        // the label tells which row failed.
        EXPECT_EQ(c.call(), c.returns) << c.label;
    }
    // Has to come before the journal is read, because it sends the quit command that the count
    // below includes.
    vyn_webview_cleanup();
    std::vector<stubhost::Command> sent = commands();
    // Fatal on purpose: the loop indexes sent by row number and must not run past a shorter
    // journal. Starting the library adds no entry of its own here, so sent[0] belongs to the first
    // row.
    ASSERT_EQ(sent.size(), cases.size() + 1);  // and the quit command
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(sent[i].code, cases[i].code) << cases[i].label;
        EXPECT_EQ(sent[i].payload, cases[i].payload) << cases[i].label;
    }
    EXPECT_EQ(sent.back().code, 2);
}

TEST_F(ApiTest, CallJsReturnsTheCodeAndACopyOfTheResultText) {
    vyn_data_t* result = vyn_webview_call_js(15, "6*7");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->kind, VYN_DATA_JS_RESULT);
    EXPECT_EQ(result->jsResult.code, 0);
    EXPECT_STREQ(result->jsResult.text, R"(js:{  "js" : "6*7",  "wv" : 15 })");
    // The record belongs to the caller, who gives it back through vyn_webview_free_data.
    vyn_webview_free_data(result);
}

// call_js on window 0 reaches the host itself: a JSON request with an "op" member, answered
// with a JSON object, or -2 with a message that names what is wrong.
TEST_F(ApiTest, HostRequestsAnswerHelloAndNameWhatIsWrong) {
    struct RequestCase {
        const char* request;
        // 0 when the host carried out the request, -2 when it refused it and the answer is the
        // error message.
        int code;
        const char* answer;
    };
    // The rows go from valid requests through missing members, wrong types and unknown names to
    // input that is not an object. The array and the bare word hello get the same message.
    // Cancelling an unknown id is no error: it answers code 0 with "cancelled" set to false.
    const RequestCase cases[] = {
        {R"({"op":"hello"})", 0,
         R"({"version":1,"ops":["hello","evaluate","cancel","console"],"pid":)"},
        {R"({"op":"evaluate","js":"1"})", -2, R"(evaluate: member "wv" is missing)"},
        {R"({"op":"evaluate","wv":1,"js":2})", -2, R"(evaluate: member "js" must be a string)"},
        {R"({"op":"cancel","id":99})", 0, R"({"cancelled":false})"},
        {R"({"op":"console","level":"loud"})", -2,
         R"(console: member "level" must be "info", "warning", "error" or "off", not "loud")"},
        {R"({"op":"no-such-op","wv":1})", -2, R"(unknown op "no-such-op")"},
        {R"({"wv":1})", -2, R"(a host request must have an "op" member, a string)"},
        {R"({"op":7})", -2, R"(a host request must have an "op" member, a string)"},
        {"[1,2]", -2, R"(a host request must be a JSON object with an "op" member)"},
        {"hello", -2, R"(a host request must be a JSON object with an "op" member)"},
    };
    for (const RequestCase& c : cases) {
        vyn_data_t* result = vyn_webview_call_js(0, c.request);
        ASSERT_NE(result, nullptr) << c.request;
        EXPECT_EQ(result->jsResult.code, c.code) << c.request;
        // hello's answer ends with the host's process id, which the test cannot know.
        const std::string text = result->jsResult.text;
        const std::string answer = c.answer;
        // A trailing colon marks an expected answer that is only a prefix. Of the rows above, just
        // the hello row ends that way; the others are compared in full.
        if (answer.back() == ':') {
            // rfind with position 0 can match only at the very start, so this is a "starts with"
            // test.
            EXPECT_EQ(text.rfind(answer, 0), 0u) << text;
            EXPECT_GT(std::atol(text.c_str() + answer.size()), 0) << text;
        } else {
            EXPECT_EQ(text, answer) << c.request;
        }
        vyn_webview_free_data(result);
    }
}

// The host echoes the 6 MiB command back, which no longer fits beside the command's freed
// block: it answers a short error instead of leaving the call waiting.
TEST_F(ApiTest, CallJsWhoseResultDoesNotFitGetsAShortError) {
    // A 12 MiB value, larger than the whole segment.
    ::testing::internal::CaptureStderr();
    // 12582912 is 12 * 1024 * 1024. Standard error is captured around the call and dropped, so
    // that expected log output does not clutter the test run.
    vyn_data_t* result = vyn_webview_call_js(15, "@stub big 12582912");
    ::testing::internal::GetCapturedStderr();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->jsResult.code, -2);
    EXPECT_NE(std::string(result->jsResult.text).find("too large"), std::string::npos)
        << result->jsResult.text;
    // The message must also name the size that did not fit, so the caller can tell which value was
    // too big.
    EXPECT_NE(std::string(result->jsResult.text).find("12582912 bytes"), std::string::npos)
        << result->jsResult.text;
    vyn_webview_free_data(result);
    // The oversized answer must not block the queues: an ordinary command straight afterwards
    // still gets its own result, 7.
    EXPECT_EQ(vyn_webview_set_html(1, "<p>small</p>"), 7);
}

// The figures are exact, so vyn_webview_info must be the first library call of the test. Any
// command sent earlier would already have carved blocks and moved top.
TEST_F(ApiTest, InfoReportsTheAllocatorStateBeforeItsOwnCommand) {
    vyn_data_t* first = vyn_webview_info();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind, VYN_DATA_INFO);
    // A fresh segment holds just the three 12-byte queue headers.
    EXPECT_EQ(first->info.top, 504);
    EXPECT_EQ(first->info.usedCount, 3);
    EXPECT_EQ(first->info.usedBytes, 36);
    EXPECT_EQ(first->info.freeCount, 0);
    EXPECT_EQ(first->info.fillRatio, 1.0);
    EXPECT_EQ(first->info.hostResult, 27);
    // The call that starts the library still reports 0 here; the second call below reports 1.
    EXPECT_EQ(first->info.initCount, 0);
    EXPECT_EQ(first->info.eventsReceived, 0);
    EXPECT_STRNE(first->info.logFile, "");

    // The first info's message blocks, carved by this process and released by the host
    // (and the host's reply blocks, the other way round), now sit on the free list.
    vyn_data_t* second = vyn_webview_info();
    ASSERT_NE(second, nullptr);
    // top has grown by 589 - 504 = 85 bytes, of which freeBytes accounts for 16 + 16 + 5 = 37 in
    // three blocks. usedCount is back to the three queue headers, so nothing from the first
    // exchange is still held.
    EXPECT_EQ(second->info.top, 589);
    EXPECT_EQ(second->info.freeCount, 3);
    EXPECT_EQ(second->info.freeBytes, 16 + 16 + 5);
    EXPECT_EQ(second->info.usedCount, 3);
    EXPECT_EQ(second->info.initCount, 1);
    vyn_webview_free_data(first);
    vyn_webview_free_data(second);
}

TEST_F(ApiTest, EventsArriveInOrderOnceEachAndAreCounted) {
    EXPECT_EQ(vyn_webview_run_js(1, "@stub events 3 12"), 8);
    EXPECT_EQ(vyn_webview_run_js(1, "@stub events 1 0"), 8);
    // Checked without any waiting, so all 3 + 1 events must be available by the time the second
    // run_js has returned.
    EXPECT_EQ(vyn_webview_events_waiting(), 4);
    vyn_data_t* first = vyn_webview_get_event();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind, VYN_DATA_EVENT);
    EXPECT_EQ(first->event.code, 100);
    EXPECT_STREQ(first->event.text, "event 0.....");
    EXPECT_EQ(vyn_webview_events_waiting(), 3);
    vyn_data_t* info = vyn_webview_info();
    ASSERT_NE(info, nullptr);
    // Counts every event received, not those still queued: one has been fetched and three are
    // waiting, yet the figure is 4. Calling info in between must not consume or reorder events
    // either.
    EXPECT_EQ(info->info.eventsReceived, 4);
    const std::vector<std::pair<int, std::string>> rest = {
        {101, "event 1....."}, {102, "event 2....."}, {100, ""}};
    for (const auto& [code, text] : rest) {
        vyn_data_t* event = vyn_webview_get_event();
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->event.code, code);
        // An event without text must carry an empty string, not a null pointer. The check is fatal
        // because the comparison below would build on that pointer.
        ASSERT_NE(event->event.text, nullptr);
        EXPECT_EQ(event->event.text, text);
        vyn_webview_free_data(event);
    }
    // With nothing queued the call returns null at once instead of waiting for an event.
    EXPECT_EQ(vyn_webview_get_event(), nullptr);
    EXPECT_EQ(vyn_webview_events_waiting(), 0);
    vyn_webview_free_data(info);
    // A record obtained during the run stays readable after cleanup.
    vyn_webview_cleanup();
    EXPECT_STREQ(first->event.text, "event 0.....");
    vyn_webview_free_data(first);
}

// The first round asks for the version before the library has been started, the second after a
// cleanup. The valid() call in each round starts the library, so the test also shows that it can
// be started again after cleanup.
TEST_F(ApiTest, VersionNeedsNoStateAndIsAlwaysTheSame) {
    for (int round = 0; round < 2; ++round) {
        vyn_data_t* version = vyn_webview_version();
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(version->kind, VYN_DATA_VERSION);
        EXPECT_EQ(version->version.major, 0);
        EXPECT_EQ(version->version.minor, 1);
        EXPECT_EQ(version->version.patch, 1);
        vyn_webview_free_data(version);
        EXPECT_TRUE(vyn_webview_valid());
        vyn_webview_cleanup();
    }
}

TEST_F(ApiTest, FreeDataIgnoresNullAndRefusesUnknownKinds) {
    vyn_webview_free_data(nullptr);
    // Neither value is a kind that free_data can release. For kind 5 the log must contain
    // "UNEXPECTED: data kind 5 cannot be freed".
    for (int kind : {0, 5}) {
        vyn_data_t data{};
        data.kind = kind;
        ::testing::internal::CaptureStderr();
        vyn_webview_free_data(&data);  // on the stack: releasing it would crash
        std::string out = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("ERROR  : "), std::string::npos);
        EXPECT_NE(out.find("UNEXPECTED: data kind " + std::to_string(kind) + " cannot be freed\n"),
                  std::string::npos);
    }
}

// Level 0 is sent to the host as a command. The refused null argument then has to show up as an
// ERROR line from the library itself, which proves that its own log threshold did not change.
TEST_F(ApiTest, SetLoglevelLeavesTheLibrarysOwnLevelAlone) {
    vyn_webview_set_loglevel(0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vyn_webview_set_url(1, nullptr), VYN_NOT_READY);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("ERROR  : "), std::string::npos);
}

// Null strings are refused before anything is built or sent.
TEST_F(ApiTest, NullStringArgumentsAreRefusedWithoutSending) {
    // Starts the library first, so the refusals below are caused by the null argument and not by a
    // library that is not ready. It also accounts for the first ping in the journal.
    ASSERT_TRUE(vyn_webview_valid());
    // Each function is refused with its usual not-ready value: 0 for new_context, a null record
    // for call_js and 18, the value of VYN_NOT_READY, for the window commands. For functions with
    // several strings the null sits in different positions. A null certificate is not listed,
    // since new_context accepts it.
    const std::pair<const char*, std::function<bool()>> cases[] = {
        {"new_context", [] { return vyn_webview_new_context(nullptr, "x") == 0; }},
        {"set_url", [] { return vyn_webview_set_url(1, nullptr) == 18; }},
        {"set_html", [] { return vyn_webview_set_html(1, nullptr) == 18; }},
        {"run_js", [] { return vyn_webview_run_js(1, nullptr) == 18; }},
        {"call_js", [] { return vyn_webview_call_js(1, nullptr) == nullptr; }},
        {"set_title", [] { return vyn_webview_set_title(1, nullptr) == 18; }},
        {"choose_dir", [] { return vyn_webview_choose_dir(1, "t", nullptr) == 18; }},
        {"file_open", [] { return vyn_webview_file_open(1, nullptr, "b", "e") == 18; }},
        {"file_save", [] { return vyn_webview_file_save(1, "t", "b", nullptr) == 18; }},
        {"message_box", [] { return vyn_webview_message_box(1, "t", nullptr, "s", 0) == 18; }},
        {"set_ou_token",
         [] {
             // There is no return value to check, so this row rests on the log message alone.
             vyn_webview_set_ou_token(1, nullptr);
             return true;
         }},
    };
    // Standard error is captured separately for each row, so a message from one call cannot
    // satisfy the check of another.
    for (const auto& [label, call] : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(call()) << label;
        std::string out = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("is null, nothing sent"), std::string::npos) << label << ": " << out;
    }
    EXPECT_TRUE(vyn_webview_valid());
    vyn_webview_cleanup();
    std::vector<stubhost::Command> sent = commands();
    // None of the eleven refused calls may appear: the two pings come from the valid() calls
    // around the loop and the quit from cleanup.
    ASSERT_EQ(sent.size(), 3u);  // ping, ping, quit
    EXPECT_EQ(sent[1].code, 1);
}

TEST_F(ApiTest, NotReadyLibraryAnswersEveryFunctionWithoutAHost) {
    // Without this variable the library has no host program to start, so every call that follows
    // meets a failed start.
    unsetenv("VYN_WEBVIEW_PRG");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(vyn_webview_valid());
    // Functions that return an id answer 0 when not ready, window commands answer VYN_NOT_READY,
    // functions that return a record answer null, and events_waiting answers 0. Those without a
    // return value simply come back.
    EXPECT_EQ(vyn_webview_new_context("", nullptr), 0);
    EXPECT_EQ(vyn_webview_create(1, 0), 0);
    vyn_webview_close(1);
    vyn_webview_set_ou_token(1, "t");
    vyn_webview_set_loglevel(4);
    const std::function<int()> windowCommands[] = {
        [] { return vyn_webview_set_url(1, "u"); },
        [] { return vyn_webview_set_html(1, "h"); },
        [] { return vyn_webview_run_js(1, "j"); },
        [] { return vyn_webview_open_devtools(1); },
        [] { return vyn_webview_move(1, 2, 3); },
        [] { return vyn_webview_resize(1, 2, 3); },
        [] { return vyn_webview_hide(1); },
        [] { return vyn_webview_show(1); },
        [] { return vyn_webview_present(1); },
        [] { return vyn_webview_maximize(1); },
        [] { return vyn_webview_minimize(1); },
        [] { return vyn_webview_show_normal(1); },
        [] { return vyn_webview_window_state(1); },
        [] { return vyn_webview_set_title(1, "t"); },
        [] { return vyn_webview_choose_dir(1, "t", "b"); },
        [] { return vyn_webview_file_open(1, "t", "b", "e"); },
        [] { return vyn_webview_file_save(1, "t", "b", "e"); },
        [] { return vyn_webview_message_box(1, "t", "m", "s", 0); },
    };
    for (const auto& call : windowCommands) {
        EXPECT_EQ(call(), VYN_NOT_READY);
    }
    EXPECT_EQ(vyn_webview_call_js(1, "j"), nullptr);
    EXPECT_EQ(vyn_webview_info(), nullptr);
    EXPECT_EQ(vyn_webview_events_waiting(), 0);
    EXPECT_EQ(vyn_webview_get_event(), nullptr);
    std::string out = ::testing::internal::GetCapturedStderr();
    // One line for the failed start, nothing for the calls after it.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    // An empty journal shows that no host ran and wrote to it.
    EXPECT_TRUE(stubhost::readJournal(journalPath_).lines.empty());
}

TEST_F(ApiTest, CommandLargerThanTheSegmentFailsPromptlyAndTheLibraryStaysUsable) {
    // Starting the library beforehand keeps the start-up time out of the two-second limit and
    // start-up output out of the captured text.
    ASSERT_TRUE(vyn_webview_valid());
    std::string page(11 * 1024 * 1024, 'x');
    ::testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vyn_webview_set_html(1, page.c_str()), VYN_NOT_READY);
    // Room for such a message can never become free, so the call must give up promptly rather than
    // wait for the host to release blocks.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find("is full"), std::string::npos) << out;
    EXPECT_TRUE(vyn_webview_valid());
    EXPECT_EQ(vyn_webview_set_html(1, "<p>small</p>"), 7);
}

// A command's payload is rendered straight into the segment, never copied in this process:
// under an address-space limit that leaves no room for a copy of the page, set_html of a
// 256 MiB page gets as far as the segment, which is too small for it, and is refused there
// with its not-ready value, not for lack of memory.
TEST_F(ApiTest, PayloadNeedsNoCopyOfThePageEvenWhenMemoryIsShort) {
    // Must come before the fork, so that the child inherits a running library with its segment
    // already mapped and has nothing to start under the memory limit.
    ASSERT_TRUE(vyn_webview_valid());
    // 256 << 20 is 268435456 bytes. The page is built before the fork, so it is already part of
    // the size the child measures.
    std::string page(256u << 20, 'x');
    std::string errors = std::string(TEST_TMP_DIR) + "/oom.stderr";
    pid_t child = fork();
    ASSERT_NE(child, -1);
    // The child must leave through _exit on every path. Returning would carry on with the
    // remaining tests in a second process.
    if (child == 0) {
        // If set_html hangs, SIGALRM ends the child after 20 seconds. The parent then sees a child
        // that did not exit normally and fails, instead of blocking in waitpid.
        alarm(20);
        int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        long pages = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        // The first number in statm is the total size of the address space in pages, the same
        // quantity that RLIMIT_AS limits. Exit code 2 tells a failed measurement apart from a
        // wrong result.
        if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) {
            _exit(2);
        }
        // Room for a little more, but not for a second copy of the page.
        rlimit limit{};
        // Current size plus 64 MiB. With 4096-byte pages and a size of 100000 pages that is
        // 409600000 + 67108864 = 476708864 bytes, far too little for another 268435456.
        limit.rlim_cur = limit.rlim_max =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
        setrlimit(RLIMIT_AS, &limit);
        int result = vyn_webview_set_html(1, page.c_str());
        // _exit skips exit handlers and destructors of static objects, so the child cannot tear
        // down what the parent still uses.
        _exit(result == VYN_NOT_READY ? 0 : 1);  // no cleanup: the parent owns the run
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // False if a signal ended the child, such as the alarm or a crash; the exit code means
    // something only after this check.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(errors);
    std::string line;
    std::getline(in, line);
    // Only the leading digits are compared. The message is longer than the page's 268435456 bytes
    // by the JSON around it, so its last digits differ.
    EXPECT_NE(line.find("is full: cannot queue a message of 268435"), std::string::npos) << line;
    while (std::getline(in, line)) {
        EXPECT_EQ(line.find("out of memory"), std::string::npos) << line;
    }
    // The refused attempt took place in the segment the parent shares with the child, so the
    // parent checks that its own run still works.
    EXPECT_TRUE(vyn_webview_valid());
}

// The free functions the JSON header marks exported, by name: "Array", "operator<<", ...
std::set<std::string> exportedJsonFunctions() {
    // If the header cannot be read the set stays empty, and the fatal comparison in the test below
    // fails instead of passing with nothing to check.
    std::ifstream header(JSON_HEADER);
    std::set<std::string> names;
    std::string line;
    const std::string mark = "VYN_JSON_API ";
    while (std::getline(header, line)) {
        // Keeps only lines that begin with the mark, and skips class declarations, which are not
        // free functions.
        if (line.rfind(mark, 0) != 0 || line.rfind(mark + "class", 0) == 0) {
            continue;
        }
        size_t open = line.find('(');
        // The name lies between the last space, & or * and the opening parenthesis. In
        // "VYN_JSON_API T* f(int)" the parenthesis is at 17 and the last separator at 15, so one
        // character from 16 is taken: "f". A line without a parenthesis is dropped by the next
        // check.
        size_t start = line.find_last_of(" &*", open - 1);
        if (open != std::string::npos && start != std::string::npos) {
            names.insert(line.substr(start + 1, open - start - 1));
        }
    }
    return names;
}

// The library exports the 33 functions and the JSON unit, nothing else; every function the
// JSON header marks exported is among them.
TEST(ExportsTest, OnlyTheInterfaceAndTheJsonUnitAreExported) {
    const std::set<std::string> jsonFunctions = exportedJsonFunctions();
    // Pins the header's own list first, so that a parsing slip cannot weaken the later comparison.
    // Overloads share one entry, because the set holds names without parameters.
    ASSERT_EQ(jsonFunctions,
              (std::set<std::string>{"Array", "Object", "json_escape", "operator<<"}));
    std::set<std::string> jsonFound;
    bool jsonClassFound = false;
    // -D lists the dynamic symbols, --defined-only leaves out those the library imports, and -C
    // turns C++ names back into readable signatures.
    std::string command = std::string("nm -D --defined-only -C '") + VYN_LIBRARY_FILE + "'";
    FILE* nm = popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> functions;
    std::vector<std::string> stray;
    char line[4096];
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        std::string text(line);
        text.erase(text.find_last_not_of('\n') + 1);
        // nm prints address, type letter and symbol. In "0000000000001139 T vyn_webview_init" the
        // spaces are at 16 and 18, so the symbol starts at 19. Splitting at the second space only
        // keeps signatures that contain spaces whole.
        size_t at = text.find(' ', text.find(' ') + 1);
        std::string symbol = text.substr(at + 1);
        const std::string name = symbol.substr(0, symbol.find('('));
        if (symbol.rfind("vyn_webview_", 0) == 0) {
            // Stores the full symbol, not the shortened name. A function exported with C++ linkage
            // would show its parameter list here and so fail to match the plain names expected
            // below.
            functions.insert(symbol);
        } else if (symbol.rfind("JSON::", 0) == 0) {
            jsonClassFound = true;
        } else if (jsonFunctions.count(name) != 0) {
            jsonFound.insert(name);
        } else {
            // Whatever fits none of the groups above counts as an unintended export.
            stray.push_back(symbol);
        }
    }
    pclose(nm);
    const std::set<std::string> expected = {
        "vyn_webview_call_js",        "vyn_webview_choose_dir",    "vyn_webview_cleanup",
        "vyn_webview_close",          "vyn_webview_create",        "vyn_webview_env",
        "vyn_webview_events_waiting", "vyn_webview_file_open",     "vyn_webview_file_save",
        "vyn_webview_free_data",      "vyn_webview_get_event",     "vyn_webview_hide",
        "vyn_webview_info",           "vyn_webview_init",          "vyn_webview_maximize",
        "vyn_webview_message_box",    "vyn_webview_minimize",      "vyn_webview_move",
        "vyn_webview_new_context",    "vyn_webview_open_devtools", "vyn_webview_present",
        "vyn_webview_resize",         "vyn_webview_run_js",        "vyn_webview_set_html",
        "vyn_webview_set_loglevel",   "vyn_webview_set_ou_token",  "vyn_webview_set_title",
        "vyn_webview_set_url",        "vyn_webview_show",          "vyn_webview_show_normal",
        "vyn_webview_valid",          "vyn_webview_version",       "vyn_webview_window_state"};
    // Comparing whole sets catches both a missing function and an extra one with the right prefix.
    EXPECT_EQ(functions, expected);
    EXPECT_EQ(jsonFound, jsonFunctions);
    EXPECT_TRUE(jsonClassFound);
    // The streamed part is evaluated only when the expectation fails, that is, when stray has at
    // least one element, so front() is never called on an empty vector.
    EXPECT_TRUE(stray.empty()) << stray.front();
}

}  // namespace
