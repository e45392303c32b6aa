// The engine's own floor for an evaluation: one Qt WebEngine view in this process, and
// runJavaScript("1+1") round trips timed inside it. No toolkit, no second process, no
// hand-over between threads of ours: what any toolkit on this engine pays at least.
//
// Driven by bench/side_by_side.py on standard input, one JSON request per line; replies are
// lines "@@" + JSON on standard output:
//   {"op": "eval", "script": S, "n": N, "pause_us": P}  ->  {"samples": [seconds, ...]}
//     N + 1 calls of S, each started from the answer of the one before (the first one warms
//     up and is not counted); with P > 0 the GUI thread sleeps P µs between an answer and
//     the next call, so that the engine's threads have gone idle when the call comes, as
//     they have when a call comes from another process.
//   {"op": "quit"}
// It prints {"ready": seconds} once its first page has loaded.
#include <time.h>
#include <unistd.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSocketNotifier>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void reply(const QJsonObject& message) {
    const QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Compact);
    std::printf("@@%s\n", text.constData());
    std::fflush(stdout);
}

// One series of chained calls; deletes itself after its reply and then calls `done`.
class Series {
  public:
    Series(QWebEnginePage* page, QString script, int calls, long pauseUs,
           std::function<void()> done)
        : page_(page),
          script_(std::move(script)),
          calls_(calls),
          left_(calls + 1),
          pauseUs_(pauseUs),
          done_(std::move(done)) {}

    void next() {
        if (left_ == 0) {
            reply(QJsonObject{{"samples", samples_}});
            end();
            return;
        }
        if (pauseUs_ > 0 && started_ > 0) {
            timespec pause{0, pauseUs_ * 1000};
            nanosleep(&pause, nullptr);
        }
        started_ = now();
        page_->runJavaScript(script_, [this](const QVariant& value) {
            const double took = now() - started_;
            if (script_ == QLatin1String("1+1") && value.toInt() != 2) {
                reply(QJsonObject{{"error", "wrong value: " + value.toString()}});
                end();
                return;
            }
            if (left_-- <= calls_) {  // every call but the first is counted
                samples_.append(took);
            }
            next();
        });
    }

  private:
    void end() {
        std::function<void()> done = std::move(done_);
        delete this;
        done();
    }

    QWebEnginePage* page_;
    QString script_;
    int calls_;
    int left_;
    long pauseUs_;
    double started_ = 0;
    QJsonArray samples_;
    std::function<void()> done_;
};

}  // namespace

int main(int argc, char** argv) {
    const double t0 = now();
    if (geteuid() == 0) {
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    }
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    setenv("QT_QUICK_BACKEND", "software", 0);
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(800, 600);
    bool ready = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) {
        if (!ready) {
            ready = true;
            reply(ok ? QJsonObject{{"ready", now() - t0}}
                     : QJsonObject{{"error", "the first page did not load"}});
        }
    });
    view.setHtml(QStringLiteral("<!DOCTYPE html><title>floor</title><p>floor</p>"));
    view.show();

    // Requests are served one at a time, each once the one before has replied.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    bool busy = false;
    std::function<void()> serve = [&] {
        size_t end;
        while (!busy && (end = pending.find('\n')) != std::string::npos) {
            const QJsonObject request =
                QJsonDocument::fromJson(QByteArray::fromStdString(pending.substr(0, end))).object();
            pending.erase(0, end + 1);
            const QString op = request.value("op").toString();
            if (op == QLatin1String("quit")) {
                reply(QJsonObject{{"ok", true}});
                QCoreApplication::exit(0);
                return;
            }
            if (op != QLatin1String("eval")) {
                reply(QJsonObject{{"error", "unknown request " + op}});
                continue;
            }
            busy = true;
            auto* series = new Series(view.page(), request.value("script").toString(),
                                      request.value("n").toInt(),
                                      static_cast<long>(request.value("pause_us").toDouble()), [&] {
                                          busy = false;
                                          serve();
                                      });
            series->next();
        }
    };
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        pending.append(buffer, static_cast<size_t>(got));
        serve();
    });
    return app.exec();
}
