// One script call in a window: runs the script in the page, and answers once with the
// script's value as JSON text (a promise's once it settles), or with the exception's
// message.
//
// The script is never handed to the page's eval, so a page whose Content-Security-Policy
// forbids eval answers as any other. Its text is composed into the call's own script:
// first as an expression, whose value the call turns into JSON text itself and awaits
// when it is a promise; a text that does not parse as an expression (statements, or a
// declaration) runs as statements, whose last value the engine hands back.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <functional>
#include <string>

class BrowserWindow;

class ScriptCall : public QObject {
  public:
    // The text is handed over, so that a large value is never copied again on its way.
    using Done = std::function<void(int code, std::string text)>;

    // Starts the call; `done` is called exactly once, after which the call deletes itself.
    static void start(BrowserWindow* window, const std::string& js, Done done);
    static void start(BrowserWindow* window, QString js, Done done);

    // The expression form: evaluates the source as an expression in the page and returns
    // "o" and the value as JSON text, "e" and the exception's message, or "p"/"P" and the
    // call's number when the value is a promise, whose outcome (an "o" or "e" text) then
    // comes as a bridge message of kind "result" under `key`, the window's script key.
    static QString expressionScript(const QString& js, const QString& key);
    // The statement form: the source as statements, whose completion value is the last
    // statement's; an exception gives [key, message]. Sets window[key] when it ran.
    static QString statementScript(const QString& js, const QString& key);
    // A source that is no expression makes the first form fail to parse, and one that does
    // not parse at all the second; the engine reports each failure as an uncaught
    // SyntaxError of the page. The window drops such a report while a call's script is on
    // its way (BrowserWindow::scriptsOnTheirWay), so that it never reads as the page's own.
    static bool parseFailure(const QString& message);
    // Whether a text reads as a declaration (function, class): it would parse as an
    // expression, but must declare its name in the page.
    static bool declares(const QString& js);

  private:
    ScriptCall(BrowserWindow* window, Done done);
    void run(const QString& js);
    void runStatements(const QString& js);
    void expressionAnswer(const QVariant& value, const QString& js, unsigned long long document);
    void statementAnswer(const QVariant& value, bool ran);
    void deferredAnswer(const QString* text);
    void outcome(const QString& text);
    void finish(int code, std::string text);

    QPointer<BrowserWindow> window_;
    Done done_;
    QString key_;        // the statement form's one-time mark
    QString pendingId_;  // the number of the promise this call waits for
    bool renewKey_ = false;
    QTimer deadline_;
};
