// A function of the program defined a second time in another file that the
// Mac's link takes in: the lock controller, pulled from its archive for
// lock_input, defines is_locked too. Corrected, this file leaves it to the
// lock controller.
#include <string_view>

namespace macos {
std::string_view lock_input();
bool is_locked();
#ifndef QUORVELIN_FAULT_FIXED
bool is_locked() { return false; }
#endif
}  // namespace macos

int main() { return macos::lock_input().empty() || macos::is_locked() ? 1 : 0; }
