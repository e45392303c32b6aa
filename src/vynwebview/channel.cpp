#include "channel.h"

#include "host_log_tail.h"
#include "log.h"
#include "shm.h"

bool recordLink(Handle_t& state, LinkOutcome outcome) {
    switch (outcome) {
        case LinkOutcome::Established:
            state.valid = true;
            break;
        case LinkOutcome::Failed:
            // With a usable segment valid keeps its former value; this outcome never turns it on.
            if (state.shm == nullptr || !state.shm->usable()) {
                state.valid = false;
            }
            break;
        case LinkOutcome::ResultLost:
            state.valid = false;
            break;
    }
    if (!state.valid && !state.answered && state.shm != nullptr && state.shm->peerLost()) {
        reportHostLogTail(state);
    }
    return state.valid;
}

void CommandChannel::dropStaleResults() {
    int stale = 0;
    std::string text;
    while (state_.resultQueue->dequeue(stale, text, false)) {
        // Debts are settled before anything counts as unexpected: with one result owed and two
        // waiting, the first lowers the count to 0 and the second gets the warning.
        if (state_.resultsOwed > 0) {
            --state_.resultsOwed;
            logMessage(kLogInfo, "dropped the result (code %d) of a cancelled call\n", stale);
            continue;
        }
        logMessage(kLogWarning, "dropped a result (code %d, %zu bytes) that no command waits for\n",
                   stale, text.size());
    }
}

bool CommandChannel::takeOwedResults() {
    int code = 0;
    while (state_.resultsOwed > 0) {
        if (!state_.resultQueue->dequeueWith(code, true, [](const char*, size_t) {})) {
            return false;
        }
        // Lowered only after the dequeue, so a thread cancelled during the wait leaves this debt
        // counted, and OwedIfCancelled adds the thread's own result to it.
        --state_.resultsOwed;
        logMessage(kLogInfo, "dropped the result (code %d) of a cancelled call\n", code);
    }
    return true;
}

bool CommandChannel::send(int code, const CommandPayload& payload) {
    dropStaleResults();
    if (state_.commandQueue->enqueueWith(code, payload.size(),
                                         [&payload](char* at) { payload.write(at); })) {
        // Only counted until the first answer, the one time the count is read: a count
        // kept for the whole run would overflow after 2^31 commands.
        if (!state_.answered) {
            ++state_.commandsSent;
        }
        return true;
    }
    recordLink(state_, LinkOutcome::Failed);
    return false;
}

bool CommandChannel::receive(int& code) {
    return receiveWith(code, [](const char*, size_t) {});
}

bool CommandChannel::roundTrip(int code, const CommandPayload& payload, int& result) {
    return send(code, payload) && receive(result);
}

bool sendCommand(int code, const CommandPayload& payload) {
    return CommandChannel(*handler).send(code, payload);
}

bool receiveResult(int& code) {
    return CommandChannel(*handler).receive(code);
}

bool roundTrip(int code, const CommandPayload& payload, int& result) {
    return CommandChannel(*handler).roundTrip(code, payload, result);
}
