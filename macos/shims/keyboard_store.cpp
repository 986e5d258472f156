/*
 * Keeps one dictionary as a binary property list in a file under the home folder. Writing
 * serialises it in memory, then swaps a finished file into place; reading loads the whole file,
 * parses it and accepts only a dictionary. Failures come back as false or null. Nothing here locks
 * and the temporary name is fixed, so callers must take turns, as the Caps Lock shim does under
 * its mutex.
 */
#include "macos/shims/keyboard_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace macos::keyboard_store {

namespace {

// The search starts at 1 to skip the root slash, and the part after the last slash is never made:
// "/a/b/c" creates "/a", then "/a/b". A folder already there counts as success.
bool make_folders(const std::string& file) {
    for (std::size_t at = file.find('/', 1); at != std::string::npos; at = file.find('/', at + 1))
        if (::mkdir(file.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return false;
    return true;
}

bool write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        // One call may take only part: if 4 of 10 bytes go, the next round offers the remaining 6.
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Written beside, flushed, then renamed over: a crash in the middle leaves
// the earlier store whole.
bool replace_file(const std::string& file, const std::uint8_t* bytes, std::size_t size) {
    if (!make_folders(file)) return false;
    const std::string beside = file + ".new";
    const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = write_all(fd, bytes, size) && ::fsync(fd) == 0;
    // `close` comes first in the test so that the descriptor is released even after a failed
    // write; its own error also keeps the earlier store.
    if (::close(fd) != 0 || !written) {
        ::unlink(beside.c_str());
        return false;
    }
    return ::rename(beside.c_str(), file.c_str()) == 0;
}

std::vector<std::uint8_t> read_file(const std::string& file) {
    std::vector<std::uint8_t> bytes;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return bytes;
}

}  // namespace

std::string path() {
    const char* home = std::getenv("HOME");
    // A relative HOME would put the store under the working directory, so it counts as none.
    if (!home || *home != '/') return {};
    return std::string(home) + "/Library/Application Support/" QUORVELIN_APP_ID "/keyboard-mappings.plist";
}

bool write(CFDictionaryRef saved) {
    const std::string file = path();
    if (file.empty()) return false;
    const CFDataRef data =
        CFPropertyListCreateData(kCFAllocatorDefault, saved, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
    if (!data) return false;
    const bool stored =
        replace_file(file, CFDataGetBytePtr(data), static_cast<std::size_t>(CFDataGetLength(data)));
    CFRelease(data);
    return stored;
}

CFMutableDictionaryRef read() {
    const std::string file = path();
    if (file.empty()) return nullptr;
    const std::vector<std::uint8_t> bytes = read_file(file);
    if (bytes.empty()) return nullptr;
    const CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
    if (!data) return nullptr;
    // Mutable containers are what make the cast to a mutable dictionary below valid.
    const CFPropertyListRef list =
        CFPropertyListCreateWithData(kCFAllocatorDefault, data, kCFPropertyListMutableContainers, nullptr, nullptr);
    CFRelease(data);
    if (list && CFGetTypeID(list) == CFDictionaryGetTypeID())
        return static_cast<CFMutableDictionaryRef>(const_cast<void*>(list));
    if (list) CFRelease(list);
    return nullptr;
}

void forget() {
    const std::string file = path();
    if (!file.empty()) ::unlink(file.c_str());
}

}  // namespace macos::keyboard_store
