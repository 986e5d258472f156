// The simulated run-loop timers: they fire when a test says the time has come.
#include <algorithm>

#include "tests/macos_standin/system.h"

using namespace standin::detail;

namespace standin {

int fire_timers() {
    System& s = sys();
    std::vector<std::pair<CFRunLoopTimerRef, std::pair<CFRunLoopTimerCallBack, void*>>> due;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!on_main_thread(s)) fault(s, "timers fired off the main thread");
        auto* loop = find_as<StandinCFRunLoop>(s, s.main_run_loop);
        if (!loop) return 0;
        for (CFRunLoopTimerRef ref : loop->timers) {
            auto* timer = find_as<StandinCFRunLoopTimer>(s, ref);
            if (!timer || !timer->valid) continue;
            retain(s, ref);  // kept alive through its call
            due.push_back({ref, {timer->callout, timer->info}});
        }
    }
    for (const auto& [ref, call] : due) {
        bool valid = false;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            auto* timer = find_as<StandinCFRunLoopTimer>(s, ref);
            valid = timer && timer->valid;  // an earlier callout may have stopped it
        }
        if (valid) call.first(ref, call.second);
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const auto& [ref, call] : due) release(s, ref);
    return static_cast<int>(due.size());
}

int main_loop_timers() {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* loop = find_as<StandinCFRunLoop>(s, s.main_run_loop);
    return loop ? static_cast<int>(loop->timers.size()) : 0;
}

}  // namespace standin

extern "C" {

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void) { return 0.0; }

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime, CFTimeInterval interval, CFOptionFlags,
                                       CFIndex, CFRunLoopTimerCallBack callout, CFRunLoopTimerContext* context) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!callout) {
        fault(s, "CFRunLoopTimerCreate without a callout");
        return nullptr;
    }
    auto timer = std::make_unique<StandinCFRunLoopTimer>();
    timer->callout = callout;
    timer->info = context ? context->info : nullptr;
    timer->interval = interval;
    return make(s, std::move(timer));
}

// The run loop retains the timer (Apple's documentation of CFRunLoopAddTimer).
void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* loop = find_as<StandinCFRunLoop>(s, rl);
    if (!loop || !find_as<StandinCFRunLoopTimer>(s, timer)) {
        fault(s, "CFRunLoopAddTimer with an unknown run loop or timer");
        return;
    }
    if (std::find(loop->timers.begin(), loop->timers.end(), timer) != loop->timers.end()) return;
    retain(s, timer);
    loop->timers.push_back(timer);
}

// Apple's documentation of CFRunLoopTimerInvalidate: the timer never fires
// again and is removed from every run loop mode, which lets go of it; it may
// be called from any thread.
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* node = find_as<StandinCFRunLoopTimer>(s, timer);
    if (!node) return fault(s, "CFRunLoopTimerInvalidate on an unknown timer");
    node->valid = false;
    std::vector<CFRunLoopRef> loops{s.main_run_loop};
    for (const auto& [thread, loop] : s.other_run_loops) loops.push_back(loop);
    for (CFRunLoopRef rl : loops)
        if (auto* loop = find_as<StandinCFRunLoop>(s, rl))
            if (std::erase(loop->timers, timer) > 0) release(s, timer);
}

}  // extern "C"
