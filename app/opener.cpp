#include "app/opener.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/punycode.h"
#include "app/unicode.h"
#include "shell/spawn.h"

namespace app {
namespace {

#ifdef __APPLE__
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

// The code points of strict UTF-8: no overlong form, no surrogate, nothing
// past U+10FFFF. Nothing when `text` is not that.
std::optional<std::u32string> code_points(std::string_view text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
        const unsigned char lead = byte(i);
        int more;
        char32_t c, least;
        if (lead < 0x80) { c = lead; more = 0; least = 0; }
        else if ((lead & 0xE0) == 0xC0) { c = lead & 0x1F; more = 1; least = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { c = lead & 0x0F; more = 2; least = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { c = lead & 0x07; more = 3; least = 0x10000; }
        else return std::nullopt;
        if (text.size() - i <= size_t(more)) return std::nullopt;
        for (int k = 1; k <= more; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (byte(i + k) & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        out += c;
        i += size_t(more) + 1;
    }
    return out;
}

// Valid UTF-8 that reads the same to every program: no control character (C0,
// DEL, C1), no invisible format character (bidirectional overrides, zero-width
// characters, byte order mark), no space or line or paragraph separator of any
// script, and no backslash, which some parsers take for a slash and others not.
bool is_plain_text(std::string_view text) {
    const auto points = code_points(text);
    if (!points) return false;
    for (char32_t c : *points)
        if (c == '\\' || is_control_format_or_separator(c)) return false;
    return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The host with its percent escapes decoded, as a browser reads it before
// anything else; nothing when a '%' starts no escape.
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

std::vector<std::string_view> labels_of(std::string_view name) {
    std::vector<std::string_view> labels;
    for (;;) {
        const size_t dot = name.find('.');
        labels.push_back(name.substr(0, dot));
        if (dot == std::string_view::npos) return labels;
        name.remove_prefix(dot + 1);
    }
}

// Whether a browser reads a host whose last label is `label` as an IPv4
// address: the label is a decimal number, or "0x" and hexadecimal digits.
bool is_number(std::string_view label) {
    if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X'))
        return label.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string_view::npos;
    return !label.empty() && label.find_first_not_of("0123456789") == std::string_view::npos;
}

// One part of an IPv4 address as browsers read it: decimal, octal after a
// leading 0, hexadecimal after "0x". Nothing when it is none of them or
// exceeds 32 bits.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    unsigned radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        const int digit = hex_value(c);
        if (digit < 0 || unsigned(digit) >= radix) return std::nullopt;
        value = value * radix + unsigned(digit);
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return value;
}

// A host that ends in a number is an IPv4 address in any of the forms
// browsers accept (fewer parts, octal, hexadecimal), written back dotted;
// nothing when it is not a valid one.
std::optional<std::string> ipv4_address(std::string_view host) {
    std::vector<std::string_view> parts = labels_of(host);
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::uint64_t address = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const auto value = ipv4_number(parts[i]);
        if (!value) return std::nullopt;
        const bool last = i + 1 == parts.size();
        if (!last && *value > 255) return std::nullopt;
        if (last) {
            const unsigned room = 8 * unsigned(5 - parts.size());  // the bits the last part fills
            if (room < 32 && *value >> room) return std::nullopt;
            address += *value;
        } else {
            address += *value << (8 * (3 - i));
        }
    }
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 255) + '.' +
           std::to_string((address >> 8) & 255) + '.' + std::to_string(address & 255);
}

// A DNS name in ASCII: dot-separated labels of letters, digits and inner
// hyphens, 1 to 63 characters each and 253 in all, with an optional final dot.
bool is_dns_name(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    for (std::string_view label : labels_of(name)) {
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9') && c != '-') return false;
    }
    return true;
}

bool is_ideographic_dot(char32_t c) { return c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

// An internationalised name in its ASCII form: mapped as IDNA maps it (lower
// case, normalisation form KC), each label that is not ASCII then written
// "xn--" and its Punycode.
std::optional<std::string> ascii_name(std::string_view name) {
    const auto mapped = lower_and_normalise(name);
    if (!mapped) return std::nullopt;
    const auto points = code_points(*mapped);
    if (!points) return std::nullopt;
    std::string out;
    std::u32string label;
    const auto flush = [&] {
        bool ascii = true;
        for (char32_t c : label) ascii = ascii && c < 0x80;
        if (ascii) {
            for (char32_t c : label) out += char(c);
        } else {
            const auto encoded = punycode_encode(label);
            if (!encoded) return false;
            out += "xn--" + *encoded;
        }
        label.clear();
        return true;
    };
    for (char32_t c : *points) {
        if (c == '.' || is_ideographic_dot(c)) {
            if (!flush()) return std::nullopt;
            out += '.';
        } else {
            label += c;
        }
    }
    if (!flush()) return std::nullopt;
    return out;
}

// The host as a browser would send it: an IPv6 literal in its canonical form,
// an IPv4 address dotted, or a DNS name in lower-case ASCII. Nothing for any
// other host, a zone included.
std::optional<std::string> web_host(std::string_view text) {
    if (text.starts_with('[')) {
        if (text.size() < 3 || !text.ends_with(']')) return std::nullopt;
        const std::string inside(text.substr(1, text.size() - 2));
        unsigned char address[16];
        char written[INET6_ADDRSTRLEN];
        if (inet_pton(AF_INET6, inside.c_str(), address) != 1 ||
            !inet_ntop(AF_INET6, address, written, sizeof written))
            return std::nullopt;
        return '[' + std::string(written) + ']';
    }
    const auto decoded = percent_decoded(text);
    if (!decoded || decoded->empty() || !is_plain_text(*decoded)) return std::nullopt;
    bool ascii = true;
    for (char c : *decoded) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    const auto name = ascii ? std::optional<std::string>(lowered(*decoded)) : ascii_name(*decoded);
    if (!name) return std::nullopt;
    std::vector<std::string_view> labels = labels_of(*name);
    if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
    if (is_number(labels.back())) return ipv4_address(*name);
    if (!is_dns_name(*name)) return std::nullopt;
    return name;
}

// The port, written without leading zeros and left out when it is the
// scheme's own; nothing when it is not a number from 0 to 65535.
std::optional<std::string> web_port(std::string_view text, std::string_view scheme) {
    if (text.empty()) return std::string();
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + unsigned(c - '0');
        if (value > 65535) return std::nullopt;
    }
    if (value == (scheme == "https" ? 443u : 80u)) return std::string();
    return ':' + std::to_string(value);
}

}  // namespace

std::optional<std::string> openable_url(std::string_view url) {
    if (url.empty() || !is_plain_text(url)) return std::nullopt;

    const size_t colon = url.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string scheme = lowered(url.substr(0, colon));
    if (scheme != "http" && scheme != "https") return std::nullopt;

    // However many slashes follow a web scheme, a browser reads the host
    // after them: "https:/example.com" and "https:///example.com" both
    // mean https://example.com/.
    std::string_view rest = url.substr(colon + 1);
    rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
    const size_t end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    const std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);

    // A user part, even an empty one ("https://@host/"), is where parsers
    // disagree about which host is meant.
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    const size_t port_at = authority.find(':', authority.starts_with('[') ? authority.find(']') : 0);
    const std::string_view host_text = authority.substr(0, port_at);
    const std::string_view port_text =
        port_at == std::string_view::npos ? std::string_view() : authority.substr(port_at + 1);

    const auto host = web_host(host_text);
    const auto port = web_port(port_text, scheme);
    if (!host || !port) return std::nullopt;
    std::string address = scheme + "://" + *host + *port;
    if (!tail.starts_with('/')) address += '/';
    address += tail;
    return address;
}

void open_url_internal(const std::string& url) {
    if (auto address = openable_url(url)) shell::spawn_detached(kOpener, *address);
}

}  // namespace app
