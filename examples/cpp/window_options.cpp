// Typed window options, read back from the host, and events of the window.
#include <iostream>

#include <vynwebview.hpp>

#include "seconds.h"

int main(int argc, char** argv) {
    try {
        vyn::App app;
        vyn::WindowOptions options;
        options.set_title("Window Options")
            .set_size(640, 400)
            .set_min_size(320, 200)
            .set_resizable(false)
            .set_background_color("#1e1e1e")
            .set_zoom(1.25)
            .set_html("<body style='color: #ddd'>A window that keeps its size</body>");
        vyn::Window window = app.window(options);
        window.on<vyn::Resized>([](const vyn::Resized& e) {
            std::cout << "resized to " << e.width << "x" << e.height << std::endl;
        });
        window.on<vyn::LoadFinished>([](const vyn::LoadFinished& e) {
            std::cout << "loaded " << e.url << (e.ok ? "" : " (failed: " + e.error + ")")
                      << std::endl;
        });
        if (app.offers("window_info")) {
            vyn::WindowInfo info = window.info();
            std::cout << "title " << info.title << ", size " << info.size.width << "x"
                      << info.size.height << ", resizable " << info.resizable << ", zoom "
                      << info.zoom << ", background " << info.background_color.value_or("none")
                      << std::endl;
        }
        run_app(app, argc, argv);
        std::cout << "done" << std::endl;
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return 0;
}
