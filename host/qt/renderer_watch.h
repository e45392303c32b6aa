// Whether a window's renderer still answers: a script of no effect is sent to it now and
// then, and a renderer that has not answered one for a while is unresponsive (a page that
// never yields, say) until it answers again. The engine of this version tells nothing of
// the kind itself.
#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <functional>

class QWebEnginePage;

class RendererWatch : public QObject {
  public:
    // How often the renderer is asked: within `busyMs` of being given work, otherwise
    // every `quietMs` (each probe wakes the renderer, which costs a window that does
    // nothing). One unanswered for `limitMs` makes the renderer unresponsive.
    // `changed(true)` when it stops answering, `changed(false)` when it answers again.
    struct Pace {
        int busyMs;
        int quietMs;
        int limitMs;
    };
    RendererWatch(QWebEnginePage& page, Pace pace, std::function<void(bool unresponsive)> changed);

    bool unresponsive() const { return unresponsive_; }
    // When the probe still unanswered was sent (QElapsedTimer::msecsSinceReference); -1
    // when none is.
    qint64 unansweredSince() const { return awaiting_ ? sent_.msecsSinceReference() : -1; }
    // The renderer was given work (a command, a script, a load): the next probe goes out
    // within the busy pace.
    void gaveWork();
    // Asks the renderer now unless a probe is already awaited, so that whether it answers
    // is known before what is asked of it next.
    void probeNow();
    // The page's load ended or its renderer is gone: a probe still awaited may never be
    // answered. A renderer that had stopped answering is reported as answering again
    // unless `gone`.
    void restart(bool gone);

  private:
    void tick();
    void probe();
    void answered(unsigned long long serial);
    void scheduleNext();

    QWebEnginePage& page_;
    Pace pace_;
    std::function<void(bool)> changed_;
    QTimer timer_;  // single shot: the next probe, or the limit of the one awaited
    QElapsedTimer sent_;
    qint64 sentTo_ = 0;  // the renderer process the probe went to
    unsigned long long serial_ = 0;
    bool awaiting_ = false;
    bool unresponsive_ = false;
    bool workSinceProbe_ = true;
};
