// The C++ API's conversions and plain values, without a host: the page's JSON values into a
// bound callable's parameters and its result back, window options into the host's members,
// origins and URLs, and typed events read from their text.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <vynwebview.hpp>

namespace {

using nlohmann::json;

struct Point3 {
    int x = 0;
    int y = 0;
    int z = 0;
    bool operator==(const Point3& other) const {
        return x == other.x && y == other.y && z == other.z;
    }
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Point3, x, y, z)

template <class T>
T take(const json& value) {
    return vyn::detail::from_page<T>(value, "f: argument 1");
}

template <class T>
std::string refusal(const json& value) {
    try {
        take<T>(value);
    } catch (const vyn::ArgumentError& error) {
        return error.what();
    }
    return "(taken)";
}

TEST(CppConvert, PageValuesBecomeParametersOfTheirType) {
    EXPECT_EQ(take<int>(json(42)), 42);
    EXPECT_EQ(take<int>(json(-7)), -7);
    EXPECT_EQ(take<int>(json::parse("3.0")), 3);  // a whole number written with a fraction
    EXPECT_EQ(take<std::int64_t>(json(9007199254740993LL)), 9007199254740993LL);
    EXPECT_EQ(take<unsigned>(json(4000000000u)), 4000000000u);
    EXPECT_EQ(take<std::uint8_t>(json(255)), 255);
    EXPECT_DOUBLE_EQ(take<double>(json(1.5)), 1.5);
    EXPECT_DOUBLE_EQ(take<double>(json(2)), 2.0);
    EXPECT_EQ(take<bool>(json(true)), true);
    EXPECT_EQ(take<std::string>(json("héllo")), "héllo");
    EXPECT_EQ(take<std::vector<int>>(json::parse("[1,2,3]")), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ((take<std::map<std::string, int>>(json::parse(R"({"a":1})"))),
              (std::map<std::string, int>{{"a", 1}}));
    EXPECT_EQ(take<Point3>(json::parse(R"({"x":1,"y":2,"z":3})")), (Point3{1, 2, 3}));
    EXPECT_EQ(take<std::optional<int>>(json(nullptr)), std::nullopt);
    EXPECT_EQ(take<std::optional<int>>(json(5)), 5);
    EXPECT_EQ(take<json>(json::parse(R"({"any":[1,"x"]})")), json::parse(R"({"any":[1,"x"]})"));
}

TEST(CppConvert, ValuesAParameterCannotTakeAreRefusedNamingTheArgument) {
    struct Case {
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        {refusal<int>(json(1.5)), "f: argument 1 must be an integer, not number 1.5"},
        {refusal<int>(json("3")), "f: argument 1 must be an integer, not string \"3\""},
        {refusal<int>(json(true)), "f: argument 1 must be an integer, not boolean true"},
        {refusal<int>(json(4294967296LL)), "f: argument 1 is out of range: number 4294967296"},
        {refusal<int>(json::parse("3e10")), "f: argument 1 is out of range: number 30000000000.0"},
        {refusal<unsigned>(json(-1)), "f: argument 1 is out of range: number -1"},
        {refusal<std::uint8_t>(json(256)), "f: argument 1 is out of range: number 256"},
        {refusal<double>(json("1")), "f: argument 1 must be a number, not string \"1\""},
        {refusal<bool>(json(1)), "f: argument 1 must be true or false, not number 1"},
        {refusal<std::string>(json(nullptr)), "f: argument 1 must be a string, not null null"},
        {refusal<std::optional<int>>(json("x")),
         "f: argument 1 must be an integer, not string \"x\""},
        {refusal<Point3>(json::parse(R"({"x":1})")), "f: argument 1: key 'y' not found"},
        {refusal<std::vector<int>>(json("no")), "f: argument 1: type must be array, but is string"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.expected);
    }
}

// Bound callables run against a fake reply that records what the page would get.
struct Answer {
    std::optional<json> value;
    std::optional<json> error;
};

template <class F>
Answer call(F function, const json& args) {
    vyn::Call call{vyn::Window(), 1, "f", args, "", ""};
    Answer answer;
    auto data = std::make_shared<vyn::detail::ReplyData>();
    std::shared_ptr<vyn::detail::ReplyData> kept;
    data->name = "f";
    data->id = 1;
    // The scripts that would settle the page's promise: window.vyn.reply(1, VALUE) or
    // window.vyn.fail(1, MESSAGE).
    data->sender = [&answer](const std::string& script) {
        std::string reply = "window.vyn.reply(1, ", fail = "window.vyn.fail(1, ";
        bool ok = script.rfind(reply, 0) == 0;
        std::string text = script.substr((ok ? reply : fail).size());
        text.pop_back();
        (ok ? answer.value : answer.error) =
            ok ? json::parse(text) : json(json::parse(text).get<std::string>());
        return VYN_OK;
    };
    data.swap(kept);
    {
        // A reply the callable drops settles when its last copy goes, here at the latest.
        vyn::Reply reply = vyn::detail::ReplyData::reply(std::move(kept));
        vyn::detail::BoundCallable<F>("f", std::move(function))(call, reply);
    }
    return answer;
}

TEST(CppConvert, BoundCallablesAnswerThePageWithTheirResultOrTheirError) {
    EXPECT_EQ(call([](int a, int b) { return a + b; }, json::array({2, 3})).value, json(5));
    EXPECT_EQ(call([](const std::string& s) { return s + "!"; }, json::array({"hi"})).value,
              json("hi!"));
    EXPECT_EQ(call(
                  [](Point3 p) {
                      return Point3{p.z, p.y, p.x};
                  },
                  json::parse(R"([{"x":1,"y":2,"z":3}])"))
                  .value,
              json::parse(R"({"x":3,"y":2,"z":1})"));
    EXPECT_EQ(call([]() {}, json::array()).value, json(nullptr));
    EXPECT_EQ(call([](int a, std::optional<int> b) { return a + b.value_or(10); }, json::array({1}))
                  .value,
              json(11));
    EXPECT_EQ(
        call([](const vyn::Call& c, int a) { return c.name + std::to_string(a); }, json::array({7}))
            .value,
        json("f7"));

    EXPECT_EQ(call([](int a, int b) { return a + b; }, json::array({1})).error,
              "f takes 2 arguments, not 1");
    EXPECT_EQ(call([](int a) { return a; }, json::array({1, 2})).error,
              "f takes 1 argument, not 2");
    EXPECT_EQ(call([](int a, std::optional<int>) { return a; }, json::array()).error,
              "f takes 1 to 2 arguments, not 0");
    EXPECT_EQ(call([](int, const std::string&) { return 0; }, json::array({1, 2})).error,
              "f: argument 2 must be a string, not number 2");
    EXPECT_EQ(call([](int) -> int { throw std::runtime_error("no luck"); }, json::array({1})).error,
              "no luck");
    EXPECT_EQ(call([](int) -> int { throw 7; }, json::array({1})).error,
              "f: the function threw something that is not a std::exception");
    // A result nlohmann::json cannot write (not UTF-8) rejects the call instead.
    EXPECT_EQ(call([]() { return std::string("\xff"); }, json::array()).error,
              "f: the result cannot be given to the page: invalid UTF-8 byte at index 0: 0xFF");
}

TEST(CppConvert, ADeferredReplySettlesOnceAndADroppedOneRejects) {
    std::optional<vyn::Reply> kept;
    Answer answer = call(
        [&](int a, vyn::Reply reply) {
            kept = reply;
            EXPECT_TRUE(reply.resolve(a * 2));
            EXPECT_FALSE(reply.reject("too late"));
        },
        json::array({21}));
    EXPECT_EQ(answer.value, json(42));
    EXPECT_FALSE(answer.error);
    EXPECT_TRUE(kept->settled());

    Answer dropped = call([](vyn::Reply) {}, json::array());
    EXPECT_EQ(dropped.error, "f: the program dropped the reply without answering");
}

TEST(CppConvert, WindowOptionsBecomeTheHostsMembersOrNameTheirFault) {
    vyn::WindowOptions options;
    EXPECT_EQ(vyn::detail::window_members(options), json::object());
    options.set_title("T").set_size(800, 600).set_resizable(false).set_zoom(1.5).set_on_top();
    options.set_background_color("#1e1e1e").set_min_size(100, 50);
    EXPECT_EQ(vyn::detail::window_members(options),
              json::parse(R"({"title":"T","size":[800,600],"resizable":false,"on_top":true,
                  "zoom":1.5,"background_color":"#1e1e1e","min_size":[100,50]})"));

    auto fault = [](vyn::WindowOptions o) {
        try {
            vyn::detail::window_members(o);
        } catch (const std::invalid_argument& error) {
            return std::string(error.what());
        }
        return std::string("(taken)");
    };
    EXPECT_EQ(fault(vyn::WindowOptions{}.set_size(0, 10)),
              "window: size must have a positive width and height, not (0, 10)");
    EXPECT_EQ(fault(vyn::WindowOptions{}.set_zoom(7)),
              "window: zoom must be from 0.25 to 5, not 7.000000");
    EXPECT_EQ(fault(vyn::WindowOptions{}.set_background_color("red")),
              "window: background_color must be a colour such as \"#1e1e1e\", not \"red\"");
    EXPECT_EQ(fault(vyn::WindowOptions{}.set_maximized().set_fullscreen()),
              "window: at most one of minimized, maximized and fullscreen, not maximized and "
              "fullscreen");
    EXPECT_EQ(fault(vyn::WindowOptions{}.set_min_size(500, 10).set_max_size(400, 300)),
              "window: min_size (500, 10) is larger than max_size (400, 300)");

    vyn::WindowChanges changes;
    changes.resizable = true;
    changes.zoom = 1.0;
    EXPECT_EQ(vyn::detail::change_members(changes),
              json::parse(R"({"resizable":true,"zoom":1.0})"));
}

TEST(CppConvert, OriginsAreWrittenAsPagesSeeThemAndRelativeUrlsResolveInTheFolder) {
    using vyn::detail::normal_origin;
    EXPECT_EQ(normal_origin("HTTP://Example.ORG"), "http://example.org");
    EXPECT_EQ(normal_origin("https://example.org:443/"), "https://example.org");
    EXPECT_EQ(normal_origin("http://127.0.0.1:8000"), "http://127.0.0.1:8000");
    EXPECT_EQ(normal_origin("http://[::1]:80"), "http://[::1]");
    for (const char* bad : {"example.org", "http://example.org/path", "http://a.org?q",
                            "http://user@a.org", "http://a.org:99999", "http://:80"}) {
        EXPECT_THROW(normal_origin(bad), std::invalid_argument) << bad;
    }
    using vyn::detail::resolve_url;
    std::optional<std::string> app = "vyn://app-1";
    EXPECT_EQ(resolve_url("index.html", app), "vyn://app-1/index.html");
    EXPECT_EQ(resolve_url("a/../b/./c.html?x=1#top", app), "vyn://app-1/b/c.html?x=1#top");
    EXPECT_EQ(resolve_url("../../etc/passwd", app), "vyn://app-1/etc/passwd");
    EXPECT_EQ(resolve_url("docs/", app), "vyn://app-1/docs/");
    EXPECT_EQ(resolve_url("https://example.org/x", app), "https://example.org/x");
    EXPECT_EQ(resolve_url("index.html", std::nullopt), "index.html");
}

TEST(CppConvert, FiltersBecomeTheHostsText) {
    EXPECT_EQ(vyn::Filters({"txt", "*.md"}).text(), "txt, md");
    EXPECT_EQ(vyn::Filters(std::vector<std::pair<std::string, std::vector<std::string>>>{
                               {"Images", {"png", ".jpg"}}, {"Text", {"txt"}}})
                  .text(),
              "Images (*.png *.jpg);;Text (*.txt)");
    EXPECT_EQ(vyn::Filters("Any (*)").text(), "Any (*)");
}

vyn::Event event(int code, const std::string& text) {
    vyn::Event e;
    e.code = code;
    e.text = text;
    e.data = json::parse(text, nullptr, false);
    return e;
}

TEST(CppConvert, TypedEventsReadTheirMembersAndRefuseTextsThatDoNotFit) {
    vyn::Resized resized = vyn::Resized::from(event(7, R"({"wv":3,"w":800,"h":600})"));
    EXPECT_EQ(resized.width, 800);
    EXPECT_EQ(resized.height, 600);
    vyn::LoadFinished loaded =
        vyn::LoadFinished::from(event(2, R"({"wv":3,"url":"u","ok":false,"error":"stopped"})"));
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.error, "stopped");
    vyn::Console console =
        vyn::Console::from(event(22, R"({"wv":3,"level":"error","message":"m"})"));
    EXPECT_EQ(console.line, 0);  // optional members take their default
    vyn::DialogAnswer answer = vyn::DialogAnswer::from(
        event(11, R"({"wv":3,"id":4,"kind":"file_open","accepted":true,"paths":["/a","/b"]})"));
    EXPECT_EQ(answer.paths, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(vyn::StateChanged::from(event(8, R"({"wv":3,"state":3})")).state,
              vyn::WindowState::fullscreen);

    vyn::FilesDropped dropped =
        vyn::FilesDropped::from(event(27, R"({"wv":3,"paths":["/tmp/a b"],"x":5,"y":6})"));
    EXPECT_EQ(dropped.paths, (std::vector<std::string>{"/tmp/a b"}));
    EXPECT_EQ(dropped.y, 6);
    EXPECT_TRUE(
        vyn::MenuChosen::from(event(26, R"({"wv":0,"id":"file.quit","checked":true})")).checked);

    EXPECT_THROW(vyn::Resized::from(event(7, R"({"wv":3,"w":800})")), vyn::detail::BadEvent);
    EXPECT_THROW(vyn::Resized::from(event(7, R"({"wv":3,"w":"800","h":1})")),
                 vyn::detail::BadEvent);
    EXPECT_THROW(vyn::StateChanged::from(event(8, R"({"wv":3,"state":9})")), vyn::detail::BadEvent);
    EXPECT_THROW(vyn::Call::from(event(14, R"({"wv":3,"id":1,"name":"f","args":{}})")),
                 vyn::detail::BadEvent);
    EXPECT_THROW(vyn::Moved::from(event(6, "not json")), vyn::detail::BadEvent);
}

TEST(CppConvert, ExceptionsNameTheCallAndTheCause) {
    EXPECT_STREQ(vyn::HostError("set_url", -2, "member \"url\" is missing").what(),
                 "set_url: the host refused with VYN_ERROR_BAD_ARGUMENT (-2): member \"url\" is "
                 "missing");
    vyn::ScriptError script("evaluate", "Error: boom");
    EXPECT_STREQ(script.what(), "evaluate: the script threw: Error: boom");
    EXPECT_EQ(script.message(), "Error: boom");
    EXPECT_EQ(script.code(), -3);
    EXPECT_EQ(script.function(), "evaluate");
    EXPECT_STREQ(vyn::WindowClosed("move", "window 3 is closed").what(),
                 "move: window 3 is closed");
    EXPECT_STREQ(vyn::NotReady("run").what(),
                 "run: the library is not ready (host program not started or gone; see the "
                 "diagnostic line on standard error)");
}

}  // namespace
