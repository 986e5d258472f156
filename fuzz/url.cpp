// The URL check on arbitrary text: the decision only, nothing is started.
// What it hands on is a web address that reads the same when checked again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/opener.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> address = app::openable_url(text);
    if (!address) return 0;
    require(address->starts_with("http://") || address->starts_with("https://"));
    for (unsigned char c : *address) require(c > 0x20 && c != 0x7f && c != '\\');
    require(app::openable_url(*address) == address);
    return 0;
}
