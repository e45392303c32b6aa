// vynwebview for C++17: applications over the library's C functions only, so that it works
// with any build of the library (the Windows DLL included).
//
//   vyn::App app;
//   app.bind("add", [](int a, int b) { return a + b; });
//   vyn::Window window = app.window(vyn::WindowOptions{}.set_title("Hi").set_html(page));
//   window.on<vyn::Message>([](const vyn::Message& m) { std::cout << m.text << "\n"; });
//   app.run();  // until the last window is closed
//
// docs/CPP.md describes it all. JSON values are nlohmann::json.
#pragma once

#include "vynwebview/app.hpp"
#include "vynwebview/convert.hpp"
#include "vynwebview/errors.hpp"
#include "vynwebview/events.hpp"
#include "vynwebview/handles.hpp"
#include "vynwebview/options.hpp"
