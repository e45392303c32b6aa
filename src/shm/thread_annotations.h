// Hand-over points of the segment lock between threads of this process, told to
// ThreadSanitizer: the lock is a semaphore that some waits take in ways the sanitizer does not
// see, so it would otherwise take the threads' turns for races. Nothing in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define VYN_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VYN_TSAN 1
#endif
#endif

#ifdef VYN_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace threadannotations {

// The calling thread now holds what `address` stands for, after whoever released it.
inline void acquired(void* address) {
#ifdef VYN_TSAN
    __tsan_acquire(address);
#else
    (void)address;
#endif
}

// The calling thread hands what `address` stands for to whoever acquires it next.
inline void releasing(void* address) {
#ifdef VYN_TSAN
    __tsan_release(address);
#else
    (void)address;
#endif
}

}  // namespace threadannotations
