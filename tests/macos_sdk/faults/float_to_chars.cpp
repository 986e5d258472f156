// The floating-point std::to_chars in a file built on Apple: the Mac's C++
// library has it from macOS 13.3 only. Corrected, the number is written
// with snprintf.
#include <charconv>
#include <cstdio>
#include <string>

std::string seconds_text(double seconds) {
    char text[32];
#ifdef QUORVELIN_FAULT_FIXED
    int length = std::snprintf(text, sizeof text, "%.3f", seconds);
    return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
#else
    auto [end, error] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 3);
    return error == std::errc() ? std::string(text, end) : std::string();
#endif
}
