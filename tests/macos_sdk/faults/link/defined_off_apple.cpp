// A call of a function that a header shared by both systems declares and
// only a file built off Apple defines: the Linux lock's engage. Every file
// compiles; the Mac's link finds the name defined nowhere. Corrected, the
// macOS lock is called.
#include <string_view>

namespace linux_lock {
std::string_view lock_input();
}
namespace macos {
std::string_view lock_input();
}

int main() {
#ifdef QUORVELIN_FAULT_FIXED
    return macos::lock_input().empty() ? 1 : 0;
#else
    return linux_lock::lock_input().empty() ? 1 : 0;
#endif
}
