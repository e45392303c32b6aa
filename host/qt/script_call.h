// One script call in a window: runs the script in the page, and answers once with the
// script's value as JSON text, or with the exception's message.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <functional>
#include <string>

class BrowserWindow;

class ScriptCall : public QObject {
  public:
    using Done = std::function<void(int code, const std::string& text)>;

    // Starts the call; `done` is called exactly once, after which the call deletes itself.
    static void start(BrowserWindow* window, const std::string& js, Done done);

    // The page-side wrapper: evaluates the source in the page's global scope and returns
    // {"ok": true, "json": <value as JSON text>} or {"ok": false, "message": <text>}.
    static QString wrap(const std::string& js);

  private:
    ScriptCall(BrowserWindow* window, Done done);
    void run(const std::string& js);
    void finish(int code, const std::string& text);
    void answer(const QVariant& value);

    QPointer<BrowserWindow> window_;
    Done done_;
    QTimer deadline_;
};
