#include "renderer_watch.h"

#include <QtCore/QPointer>
#include <QtCore/QVariant>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineScript>

RendererWatch::RendererWatch(QWebEnginePage& page, Pace pace, std::function<void(bool)> changed)
    : QObject(&page), page_(page), pace_(pace), changed_(std::move(changed)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    scheduleNext();
}

void RendererWatch::gaveWork() {
    workSinceProbe_ = true;
    if (!awaiting_ && timer_.remainingTime() > pace_.busyMs) {
        timer_.start(pace_.busyMs);
    }
}

void RendererWatch::probeNow() {
    if (!awaiting_) {
        probe();
    }
}

void RendererWatch::restart(bool gone) {
    awaiting_ = false;
    // What the new page runs as it starts is work.
    workSinceProbe_ = true;
    scheduleNext();
    if (unresponsive_) {
        unresponsive_ = false;
        if (!gone) {
            changed_(false);
        }
    }
}

void RendererWatch::scheduleNext() {
    timer_.start(workSinceProbe_ ? pace_.busyMs : pace_.quietMs);
}

void RendererWatch::tick() {
    if (!awaiting_) {
        probe();
        return;
    }
    // A probe sent to a renderer process that the page has since left is lost with it,
    // not unanswered.
    if (page_.renderProcessPid() != sentTo_) {
        probe();
        return;
    }
    // Until it answers, the renderer is looked at again at the busy pace, in case the page
    // moves to another.
    timer_.start(pace_.busyMs);
    if (!unresponsive_) {
        unresponsive_ = true;
        changed_(true);
    }
}

void RendererWatch::probe() {
    awaiting_ = true;
    workSinceProbe_ = false;
    sent_.start();
    sentTo_ = page_.renderProcessPid();
    timer_.start(pace_.limitMs);
    const unsigned long long serial = ++serial_;
    QPointer<RendererWatch> guard(this);
    // The application's world: no page script sees the probe or makes it throw.
    page_.runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld,
                        [guard, serial](const QVariant&) {
                            if (guard != nullptr) {
                                guard->answered(serial);
                            }
                        });
}

void RendererWatch::answered(unsigned long long serial) {
    if (serial != serial_ || !awaiting_) {
        return;  // a probe given up on
    }
    awaiting_ = false;
    scheduleNext();
    if (unresponsive_) {
        unresponsive_ = false;
        changed_(false);
    }
}
