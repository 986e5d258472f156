// An over-aligned type made with new (here through make_shared) needs the
// aligned operator new and delete, which macOS has only from 10.14: the Mac
// build for 10.13 stops there. Corrected, the type keeps its parts apart with
// room instead of alignment.
#include <atomic>
#include <memory>

struct Channel {
#ifdef QUORVELIN_FAULT_FIXED
    std::atomic<unsigned> head{0};
    [[maybe_unused]] char room[64]{};
    std::atomic<unsigned> tail{0};
#else
    alignas(64) std::atomic<unsigned> head{0};
    alignas(64) std::atomic<unsigned> tail{0};
#endif
};

std::shared_ptr<Channel> make_channel() { return std::make_shared<Channel>(); }
