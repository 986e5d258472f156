/*
 * Classifies characters by membership in two predefined CoreFoundation sets, and maps text inside
 * one mutable CFString that is lowercased, normalised and then copied out as UTF-8.
 */
#include <CoreFoundation/CoreFoundation.h>

#include "app/unicode.h"

namespace app {

bool is_control_format_or_separator(char32_t c) {
    // Apple documents the control set as the categories Cc and Cf, and the
    // whitespace-and-newline set as Z* with U+000A to U+000D and U+0085.
    static const CFCharacterSetRef control = CFCharacterSetGetPredefined(kCFCharacterSetControl);
    static const CFCharacterSetRef space = CFCharacterSetGetPredefined(kCFCharacterSetWhitespaceAndNewline);
    return CFCharacterSetIsLongCharacterMember(control, UTF32Char(c)) ||
           CFCharacterSetIsLongCharacterMember(space, UTF32Char(c));
}

std::optional<std::string> lower_and_normalise(std::string_view utf8) {
    CFStringRef text = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(utf8.data()),
                                               CFIndex(utf8.size()), kCFStringEncodingUTF8, false);
    if (!text) return std::nullopt;
    CFMutableStringRef mapped = CFStringCreateMutableCopy(kCFAllocatorDefault, 0, text);
    CFRelease(text);
    if (!mapped) return std::nullopt;
    // The null locale keeps the mapping independent of the user's language: "I" becomes "i" under
    // Turkish settings too.
    CFStringLowercase(mapped, nullptr);
    CFStringNormalize(mapped, kCFStringNormalizationFormKC);

    const CFRange all = CFRangeMake(0, CFStringGetLength(mapped));
    CFIndex size = 0;
    // With no buffer this call only measures: "ß" has length 1 but needs 2 bytes.
    CFStringGetBytes(mapped, all, kCFStringEncodingUTF8, 0, false, nullptr, 0, &size);
    std::string out(size_t(size), '\0');
    const CFIndex converted = CFStringGetBytes(mapped, all, kCFStringEncodingUTF8, 0, false,
                                               reinterpret_cast<UInt8*>(out.data()), size, &size);
    CFRelease(mapped);
    // The count is in UTF-16 units, like all.length; with loss byte 0 conversion stops at the
    // first unit it cannot encode, so a shorter count means failure.
    if (converted != all.length) return std::nullopt;
    out.resize(size_t(size));
    return out;
}

}  // namespace app
