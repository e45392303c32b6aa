#include "renderer_watch.h"

#include <QtCore/QPointer>
#include <QtCore/QVariant>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineScript>

RendererWatch::RendererWatch(QWebEnginePage& page, int intervalMs, int limitMs,
                             std::function<void(bool)> changed)
    : QObject(&page), page_(page), limitMs_(limitMs), changed_(std::move(changed)) {
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
}

void RendererWatch::restart(bool gone) {
    awaiting_ = false;
    if (unresponsive_) {
        unresponsive_ = false;
        if (!gone) {
            changed_(false);
        }
    }
}

void RendererWatch::tick() {
    if (awaiting_) {
        // A probe sent to a renderer process that the page has since left is lost with it,
        // not unanswered.
        if (page_.renderProcessPid() != sentTo_) {
            awaiting_ = false;
        } else if (!unresponsive_ && sent_.elapsed() >= limitMs_) {
            unresponsive_ = true;
            changed_(true);
            return;
        } else {
            return;
        }
    }
    awaiting_ = true;
    sent_.start();
    sentTo_ = page_.renderProcessPid();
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
    if (unresponsive_) {
        unresponsive_ = false;
        changed_(false);
    }
}
