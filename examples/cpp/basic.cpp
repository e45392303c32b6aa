// The smallest program: one window showing a page, until the user closes it.
#include <iostream>

#include <vynwebview.hpp>

#include "seconds.h"

int main(int argc, char** argv) {
    try {
        vyn::App app;
        app.window(vyn::WindowOptions{}
                       .set_title("Basic Example")
                       .set_size(480, 320)
                       .set_html("<p>Thanks for using vynwebview!</p>"));
        run_app(app, argc, argv);
        std::cout << "done" << std::endl;
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return 0;
}
