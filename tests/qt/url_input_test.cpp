// The URLs set_url takes: well formed ones as written, texts without a scheme completed,
// malformed ones refused with what is wrong.
#include <gtest/gtest.h>

#include "url_input.h"

namespace {

TEST(UrlInputTest, WellFormedUrlsAreTakenAndMalformedOnesRefused) {
    struct Case {
        const char* text;
        const char* url;  // nullptr: refused, with an error that contains `error`
        const char* error;
    } cases[] = {
        {"https://example.com/a?b=1#c", "https://example.com/a?b=1#c", ""},
        {"http://[::1]:8080/", "http://[::1]:8080/", ""},
        {"vyn://page/1/2", "vyn://page/1/2", ""},
        {"file:///tmp/x.html", "file:///tmp/x.html", ""},
        {"javascript:window.vyn.post('x')", "javascript:window.vyn.post('x')", ""},
        {"about:blank", "about:blank", ""},
        {"https://example.com/a b", "https://example.com/a b", ""},
        {"example.com/path", "http://example.com/path", ""},
        {"  https://example.com/  ", "https://example.com/", ""},
        {"http://[::1", nullptr, "malformed URL"},
        {"http://", nullptr, "needs a host"},
        {"https://exa mple.com/", nullptr, "malformed URL"},
        {"", nullptr, "empty"},
    };
    for (const Case& c : cases) {
        QString error;
        QUrl url = url_input::parse(QString::fromUtf8(c.text), error);
        if (c.url != nullptr) {
            EXPECT_TRUE(url.isValid()) << c.text << ": " << error.toStdString();
            EXPECT_EQ(url.toString().toStdString(), c.url) << c.text;
        } else {
            EXPECT_FALSE(url.isValid()) << c.text << " gave " << url.toString().toStdString();
            EXPECT_NE(error.toStdString().find(c.error), std::string::npos)
                << c.text << ": " << error.toStdString();
        }
    }
}

}  // namespace
