// Scripts evaluated in the page: values as nlohmann::json, promises awaited, the page's
// errors as vyn::ScriptError, and an evaluation that answers later through a callback.
#include <iostream>

#include <vynwebview.hpp>

int main() {
    try {
        vyn::App app;
        vyn::Window window = app.window(
            vyn::WindowOptions{}.set_title("Evaluate").set_html("<p id='p'>evaluate</p>"));
        std::cout << "1 + 1 = " << window.evaluate("1 + 1") << std::endl;
        nlohmann::json later =
            window.evaluate("new Promise(r => setTimeout(() => r({sum: 2 + 3}), 100))");
        std::cout << "the promise gave " << later.dump() << std::endl;
        try {
            window.evaluate("throw new Error('no such thing')");
        } catch (const vyn::ScriptError& error) {
            std::cout << "the page threw: " << error.message() << std::endl;
        }
        vyn::Evaluation title =
            window.evaluate_async("document.title || document.getElementById('p').textContent",
                                  [&app](const vyn::Outcome& outcome) {
                                      std::cout << "callback: " << outcome.value() << std::endl;
                                      app.quit();
                                  });
        app.run();  // until the callback quits
        std::cout << "the future holds " << title.get() << std::endl;
        std::cout << "done" << std::endl;
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return 0;
}
