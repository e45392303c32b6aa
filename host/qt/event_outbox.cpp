#include "event_outbox.h"

#include "log.h"
#include "vynwebview.h"

namespace {

// Only the latest of a run of these matters to the caller: where the window is now.
bool collapses(int code) {
    return code == VYN_EVENT_MOVED || code == VYN_EVENT_RESIZED || code == VYN_EVENT_STATE_CHANGED;
}

// The notice of `count` lost events, as JSON text.
std::string lostText(long long count, const std::string& reason) {
    std::string text = "{\"wv\":0,\"lost\":" + std::to_string(count) + ",\"reason\":\"";
    for (char c : reason) {
        // The reasons are the host's own ASCII sentences; quotes are kept out all the same.
        text += (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
    }
    return text + "\"}";
}

const char kBoundReason[] = "too many events waited uncollected";

}  // namespace

void EventOutbox::push(int code, int wv, std::string text, std::string standIn) {
    if (!events_.empty() && collapses(code) && events_.back().code == code &&
        events_.back().wv == wv) {
        bytes_ += text.size();
        bytes_ -= events_.back().text.size();
        events_.back().text = std::move(text);
        return;
    }
    if (full()) {
        if (lost_ == 0) {
            logMessage(kLogWarning,
                       "%zu events wait uncollected; discarding new ones until there is room\n",
                       events_.size());
        }
        ++lost_;
        return;
    }
    reportLoss();
    bytes_ += text.size();
    events_.push_back(Event{code, wv, std::move(text), std::move(standIn)});
}

void EventOutbox::reportLoss() {
    if (lost_ == 0) {
        return;
    }
    // The notice takes the place of the discarded events; it may pass the bound by one.
    std::string text = lostText(lost_, kBoundReason);
    logMessage(kLogWarning, "%lld events were discarded\n", lost_);
    lost_ = 0;
    bytes_ += text.size();
    events_.push_back(Event{VYN_EVENT_EVENTS_LOST, 0, std::move(text), {}});
}

void EventOutbox::drain(const Post& post) {
    for (;;) {
        while (!events_.empty()) {
            if (!post(events_.front())) {
                break;
            }
            bytes_ -= events_.front().text.size();
            events_.pop_front();
        }
        // Room again: the notice of a loss goes behind what still waits, where the
        // discarded events would have been.
        if (lost_ == 0 || full()) {
            return;
        }
        reportLoss();
        if (events_.size() > 1) {
            return;
        }
    }
}

void EventOutbox::pushLost(long long count, const std::string& reason) {
    reportLoss();
    std::string text = lostText(count, reason);
    logMessage(kLogWarning, "%lld events were discarded: %s\n", count, reason.c_str());
    bytes_ += text.size();
    events_.push_back(Event{VYN_EVENT_EVENTS_LOST, 0, std::move(text), {}});
}

void EventOutbox::replaceFirst(const std::string& reason) {
    if (events_.empty()) {
        return;
    }
    Event& first = events_.front();
    logMessage(kLogWarning, "event %d of window %d (%zu bytes) discarded: %s\n", first.code,
               first.wv, first.text.size(), reason.c_str());
    bytes_ -= first.text.size();
    if (!first.standIn.empty()) {
        // Once only: a stand-in that cannot be posted either gives way to EVENTS_LOST.
        first.text = std::move(first.standIn);
        first.standIn.clear();
        bytes_ += first.text.size();
        return;
    }
    std::string text = lostText(1, reason);
    bytes_ += text.size();
    first = Event{VYN_EVENT_EVENTS_LOST, 0, std::move(text), {}};
}
