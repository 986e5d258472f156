/*
 * Encodes one label as Punycode. ASCII characters are copied out first; the rest follow in rising
 * code point order, each as a variable-length number telling a decoder how far to advance before
 * inserting it. The thresholds adapt after each insertion, so every number depends on those before
 * it.
 */
#include "app/punycode.h"

#include <cstdint>
#include <limits>

namespace app {
namespace {

// The parameters RFC 3492 section 5 fixes for Punycode.
constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 0x80;

// Values 0 to 25 give a to z, and 26 to 35 give 0 to 9.
char digit(std::uint32_t d) { return char(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    for (; delta > ((kBase - kTMin) * kTMax) / 2; k += kBase) delta /= kBase - kTMin;
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

bool is_scalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view label) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    std::string out;
    for (char32_t c : label) {
        if (!is_scalar(c)) return std::nullopt;
        if (c < 0x80) out += char(c);
    }
    const std::uint32_t basic = std::uint32_t(out.size());
    // A label of ASCII alone also gets the hyphen: "abc" becomes "abc-". ascii_name avoids this by
    // encoding only labels with other characters.
    if (basic > 0) out += '-';

    std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias, handled = basic;
    while (handled < label.size()) {
        std::uint32_t next = kMax;  // the smallest code point not yet handled
        for (char32_t c : label)
            if (c >= n && c < next) next = c;
        // Dividing first keeps the overflow test itself from overflowing.
        if (next - n > (kMax - delta) / (handled + 1)) return std::nullopt;
        delta += (next - n) * (handled + 1);
        n = next;
        for (char32_t c : label) {
            if (c < n && ++delta == 0) return std::nullopt;
            if (c != n) continue;
            // For "bücher", delta is (0xFC - 0x80) * 6 = 744, plus 1 for the b before ü. 745 is
            // written as "kva", giving "bcher-kva".
            std::uint32_t q = delta;
            for (std::uint32_t k = kBase;; k += kBase) {
                const std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
                if (q < t) break;
                out += digit(t + (q - t) % (kBase - t));
                q = (q - t) / (kBase - t);
            }
            out += digit(q);
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

}  // namespace app
