#include "shm_sem.h"

#include "named_semaphore.h"

ShmSem::ShmSem(const char* name, bool owner) : api_(new ShmSemApi(name, owner)) {}
ShmSem::~ShmSem() = default;
void ShmSem::post() {
    api_->post();
}
bool ShmSem::wait(PeerWatch* peer) {
    return api_->wait(peer, pollBudget(spinwait::Awaited::Short));
}
bool ShmSem::wait(PeerWatch* peer, spinwait::Budget poll) {
    return api_->wait(peer, poll);
}
spinwait::Budget ShmSem::pollBudget(spinwait::Awaited what) {
    return ShmSemApi::pollBudget(what);
}
bool ShmSem::trywait() {
    return api_->trywait();
}
bool ShmSem::ok() const {
    return api_->ok();
}
