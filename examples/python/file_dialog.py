"""File dialog: asks for a text file and shows its first lines in the window.

    VYN_WEBVIEW_PRG=/path/to/vynwebview_prg python3 file_dialog.py [DIRECTORY] [--seconds N]
"""

import argparse
import html
import os
import threading

import vynwebview


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory", nargs="?", default=os.path.expanduser("~"), help="where the dialog starts")
    parser.add_argument("--seconds", type=float, help="end after this many seconds (unattended runs)")
    args = parser.parse_args()

    with vynwebview.App() as app:
        window = app.window(html="<p>Choose a file...</p>", title="File viewer", size=(640, 480))

        def ask(event: vynwebview.events.LoadFinished) -> None:
            window.events.load_finished -= ask  # once: showing the file loads a new page
            # Waits for the answer; other events keep being handled meanwhile.
            paths = window.open_file("Open a text file", args.directory, {"Text files": ["txt", "md", "py"]})
            if not paths:
                print("no file chosen")
                window.set_html("<p>No file chosen.</p>")
                return
            with open(paths[0], encoding="utf-8", errors="replace") as file:
                lines = file.readlines()[:40]
            print(f"showing {paths[0]} ({len(lines)} lines)")
            window.set_html(f"<h3>{html.escape(paths[0])}</h3><pre>{html.escape(''.join(lines))}</pre>")

        window.events.load_finished += ask
        if args.seconds:
            timer = threading.Timer(args.seconds, app.quit)
            timer.daemon = True
            timer.start()
        app.run()
    print("done")


if __name__ == "__main__":
    main()
