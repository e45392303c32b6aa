// The examples run until their window is closed, or for `--seconds N` (how the tests run them).
#pragma once

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <vynwebview.hpp>

inline void run_app(vyn::App& app, int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            app.run_for(
                std::chrono::milliseconds(static_cast<long>(std::atof(argv[i + 1]) * 1000)));
            return;
        }
    }
    app.run();
}
