#include "app/opener.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <glib.h>

#include <cctype>
#include <memory>

#include "shell/spawn.h"

namespace app {
namespace {

#ifdef __APPLE__
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

// Valid UTF-8 that reads the same to every program: no control character (C0,
// DEL, C1), no invisible format character (bidirectional overrides, zero-width
// characters, byte order mark), no space or line or paragraph separator of any
// script, and no backslash, which some parsers take for a slash and others not.
bool is_plain_text(std::string_view text) {
    if (!g_utf8_validate_len(text.data(), gssize(text.size()), nullptr)) return false;
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (c == '\\') return false;
        switch (g_unichar_type(c)) {
            case G_UNICODE_CONTROL:
            case G_UNICODE_FORMAT:
            case G_UNICODE_SPACE_SEPARATOR:
            case G_UNICODE_LINE_SEPARATOR:
            case G_UNICODE_PARAGRAPH_SEPARATOR:
                return false;
            default:
                break;
        }
    }
    return true;
}

// Whether a browser reads a host whose last label is `label` as an IPv4
// address: the label is a decimal number, or "0x" and hexadecimal digits.
bool is_number(std::string_view label) {
    if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X'))
        return label.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string_view::npos;
    return label.find_first_not_of("0123456789") == std::string_view::npos;
}

// A DNS name in ASCII: dot-separated labels of letters, digits and inner
// hyphens, 1 to 63 characters each and 253 in all, with an optional final dot.
// The last label is not a number, so that no name reads as an IPv4 address.
bool is_dns_name(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    std::string_view last;
    for (std::string_view rest = name;;) {
        size_t dot = rest.find('.');
        std::string_view label = rest.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        last = label;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return !is_number(last);
}

// curl writes every IPv4 form (hexadecimal, fewer parts) back dotted, and an
// IPv6 address in brackets.
bool is_ip_literal(const std::string& host) {
    unsigned char address[16];
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), address) == 1;
    return inet_pton(AF_INET, host.c_str(), address) == 1;
}

bool has_part(CURLU* url, CURLUPart part) {
    CurlText text;
    return curl_url_get(url, part, &text.text, 0) == CURLUE_OK;
}

std::unique_ptr<CURLU, UrlDeleter> parse(const std::string& text) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    // Without a default scheme, a relative address fails to parse.
    if (url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        url.reset();
    return url;
}

std::optional<std::string> written(CURLU* url) {
    CurlText text;
    if (curl_url_get(url, CURLUPART_URL, &text.text, 0) != CURLUE_OK || !text.text) return std::nullopt;
    return std::string(text.text);
}

}  // namespace

std::optional<std::string> openable_url(std::string_view url) {
    if (url.empty() || !is_plain_text(url)) return std::nullopt;

    const auto parsed = parse(std::string(url));
    if (!parsed) return std::nullopt;
    CurlText scheme, host;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK) return std::nullopt;
    std::string_view s(scheme.text);
    if (s != "http" && s != "https") return std::nullopt;  // curl hands the scheme back in lower case
    // A user part, even an empty one ("https://@host/"), is where parsers
    // disagree about which host is meant; a zone is no place on the web.
    for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_ZONEID})
        if (has_part(parsed.get(), part)) return std::nullopt;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK || !host.text)
        return std::nullopt;

    std::string name(host.text);
    if (g_hostname_is_non_ascii(name.c_str())) {
        // An internationalised name goes to the opener in its ASCII form.
        gchar* ascii = g_hostname_to_ascii(name.c_str());
        if (!ascii) return std::nullopt;
        name = ascii;
        g_free(ascii);
        if (curl_url_set(parsed.get(), CURLUPART_HOST, name.c_str(), 0) != CURLUE_OK) return std::nullopt;
    }
    if (!is_ip_literal(name) && !is_dns_name(name)) return std::nullopt;

    // What goes to the opener must read the same when parsed again: curl
    // decodes a host's percent escapes after it has looked for an IPv4
    // address, so "0x7%39f" is written as a name and read back as 0.0.7.159.
    const std::optional<std::string> address = written(parsed.get());
    if (!address) return std::nullopt;
    const auto again = parse(*address);
    if (!again || written(again.get()) != address) return std::nullopt;
    return address;
}

void open_url_internal(const std::string& url) {
    if (auto address = openable_url(url)) shell::spawn_detached(kOpener, *address);
}

}  // namespace app
