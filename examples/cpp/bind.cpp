// Page calls bound to C++ functions: a counter the buttons change, and a sum computed on a
// thread of its own that answers the page later through a vyn::Reply.
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include <vynwebview.hpp>

#include "seconds.h"

static const char* const kPage = R"(<!doctype html>
<title>Bind Example</title>
<style>button { width: 160px; height: 60px; font-size: 18px; }</style>
<button id="increment">Increment</button>
<button id="decrement">Decrement</button>
<p id="count">Count: 0</p>
<button id="compute">Compute 6 + 7</button>
<p id="result"></p>
<script>
  const show = (id, text) => {
    document.getElementById(id).textContent = text;
    window.vyn.post(id + ": " + text);  // tells the program what the page shows now
  };
  const count = (step) => window.vyn.call("count", step)
      .then((n) => show("count", "Count: " + n), (e) => show("count", String(e)));
  document.getElementById("increment").onclick = () => count(1);
  document.getElementById("decrement").onclick = () => count(-1);
  document.getElementById("compute").onclick = () => {
    show("result", "computing...");
    window.vyn.call("compute", 6, 7).then((sum) => show("result", "Result: " + sum));
  };
</script>)";

int main(int argc, char** argv) {
    try {
        vyn::App app;
        std::atomic<int> counter{0};
        app.bind("count", [&](int step) {
            int now = counter += step;
            std::cout << "count(" << step << ") -> " << now << std::endl;
            return now;
        });
        // Answers later, from another thread: the loop goes on meanwhile.
        app.bind("compute", [](int a, int b, vyn::Reply reply) {
            std::thread([a, b, reply]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                reply.resolve(a + b);
            }).detach();
        });
        vyn::Window window = app.window(
            vyn::WindowOptions{}.set_title("Bind Example").set_size(480, 320).set_html(kPage));
        window.on<vyn::Message>([](const vyn::Message& message) {
            std::cout << "page: " << message.text << std::endl;
        });
        run_app(app, argc, argv);
        std::cout << "done" << std::endl;
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return 0;
}
