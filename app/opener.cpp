#include "app/opener.h"

#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <thread>

extern char** environ;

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

}  // namespace

bool is_openable_url(std::string_view url) {
    if (url.empty() || url.front() == '-') return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;

    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return false;
    std::string text(url);
    // Without a default scheme, a relative address fails to parse.
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    CurlText scheme, host;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK) return false;
    std::string_view s(scheme.text);
    if (s != "http" && s != "https") return false;  // curl hands the scheme back in lower case
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK) return false;
    return host.text && *host.text;
}

bool spawn_detached(const char* program, const std::string& argument) {
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
    try {
        std::thread([pid] {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread for the reaper: the child still runs, and is reaped by the
        // system when this process ends.
    }
    return true;
}

void open_url_internal(const std::string& url) {
    if (is_openable_url(url)) spawn_detached(kOpener, url);
}

}  // namespace app
