// The options written as C++20 code writes them, with designated initializers (this file is
// built as C++20, warnings as errors in CI): they mean what the setters mean.
#include <gtest/gtest.h>

#include <vynwebview.hpp>

namespace {

TEST(CppDesignatedInitializers, OptionsReadAsTheirSetters) {
    vyn::WindowOptions designated{.title = "T",
                                  .size = {800, 600},
                                  .resizable = false,
                                  .on_top = true,
                                  .min_size = {100, 50},
                                  .background_color = "#1e1e1e",
                                  .zoom = 1.5,
                                  .html = "<p>x</p>"};
    vyn::WindowOptions chained = vyn::WindowOptions{}
                                     .set_title("T")
                                     .set_size(800, 600)
                                     .set_resizable(false)
                                     .set_on_top()
                                     .set_min_size(100, 50)
                                     .set_background_color("#1e1e1e")
                                     .set_zoom(1.5)
                                     .set_html("<p>x</p>");
    EXPECT_EQ(vyn::detail::window_members(designated), vyn::detail::window_members(chained));
    EXPECT_EQ(designated.html, chained.html);
    vyn::AppOptions app{.host = "/opt/host", .console = "info"};
    EXPECT_EQ(app.log_level, 2);
}

}  // namespace
