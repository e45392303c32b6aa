"""Hello window: shows a page, prints what the page reports, runs until it is closed.

    VYN_WEBVIEW_PRG=/path/to/vynwebview_prg python3 hello.py [--seconds N]
"""

import argparse
import threading

import vynwebview

PAGE = """<!doctype html>
<title>Hello</title>
<h1>Hello from Python</h1>
<p>Close the window to end the program.</p>
<script>window.vyn.post("hello from the page")</script>
"""


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, help="end after this many seconds (unattended runs)")
    args = parser.parse_args()

    with vynwebview.App() as app:
        window = app.window(html=PAGE, size=(480, 320))

        def loaded(event: vynwebview.events.LoadFinished) -> None:
            print("loaded:", event.ok, "- title:", window.evaluate("document.title"))

        window.events.load_finished += loaded
        window.on("message", lambda event: print("page says:", event.text))
        window.on("closed", lambda event: print("window closed"))
        if args.seconds:
            timer = threading.Timer(args.seconds, app.quit)
            timer.daemon = True
            timer.start()
        app.run()  # until the window is closed (or quit)
    print("done")


if __name__ == "__main__":
    main()
