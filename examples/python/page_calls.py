"""Page and Python: the page calls Python functions and awaits their answers.

    VYN_WEBVIEW_PRG=/path/to/vynwebview_prg python3 page_calls.py [--seconds N]
"""

import argparse
import platform
import threading

import vynwebview

PAGE = """<!doctype html>
<title>Page and Python</title>
<p>2 + 3 = <b id="sum">?</b></p>
<p id="greeting"></p>
<p>1 / 0: <span id="error"></span></p>
<script>
(async () => {
  document.getElementById("sum").textContent = await window.vyn.call("add", 2, 3);
  document.getElementById("greeting").textContent = await window.vyn.call("greet", "page");
  try {
    await window.vyn.call("divide", 1, 0);
  } catch (e) {
    document.getElementById("error").textContent = e && e.message ? e.message : String(e);
  }
  window.vyn.post("done");
})();
</script>
"""


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, help="end after this many seconds (unattended runs)")
    args = parser.parse_args()

    with vynwebview.App() as app:

        @app.expose
        def add(a: float, b: float) -> float:
            print(f"the page called add({a}, {b})")
            return a + b

        @app.expose
        def greet(name: str) -> str:
            return f"Hello, {name}, from Python {platform.python_version()}"

        @app.expose
        def divide(a: float, b: float) -> float:
            return a / b  # the page's promise is rejected with the exception's text

        window = app.window(html=PAGE, size=(520, 300))

        def on_message(event: vynwebview.events.Message) -> None:
            if event.text == "done":
                shown = window.evaluate(
                    "['sum', 'greeting', 'error'].map(id => document.getElementById(id).textContent)"
                )
                print("the page shows:", " | ".join(shown))

        window.on("message", on_message)
        if args.seconds:
            timer = threading.Timer(args.seconds, app.quit)
            timer.daemon = True
            timer.start()
        app.run()
    print("done")


if __name__ == "__main__":
    main()
