/*
 * Turns a saved X keyboard state into a line-based text and back, and keeps that text in one file
 * per display. Writing runs to_text, fills a new file and renames it into place; reading loads the
 * file and lets from_text refuse whatever is not complete. The path is shared static state, so it
 * has to be chosen before the file functions are used: while it is empty, reading finds nothing,
 * writing returns false and removing does nothing. Two small functions hold the rule of which
 * actions and controls count as acting on the server.
 */
#include "linux/keyboard_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/extensions/XKB.h>  // constants only

#include <cerrno>
#include <charconv>
#include <cstdio>

namespace linux_lock {
namespace {

constexpr std::string_view HEADER = "quorvelin-x11-keyboard 1";
// Far above any keymap's (256 keys with a few dozen actions each).
constexpr std::size_t MOST_ACTIONS = 256 * 256;
// Leaves room for the most actions from_text takes: a line is at most 34 bytes ("action 255 65535
// ", 16 hex digits, newline), so 65536 of them need about 2.2 MB of these 8 MiB.
constexpr std::size_t LONGEST_FILE = 8 << 20;

std::string PATH;

// The whole text must be one number that fits Int: "256" fails for a uint8_t, and so do "12 " and
// an empty text. The "0x" is cut off first because from_chars does not accept it.
template <typename Int>
bool number(std::string_view text, Int& out, int base = 10) {
    if (base == 16 && text.starts_with("0x")) text.remove_prefix(2);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// The next word of `line`, which loses it and the space after it.
std::string_view word(std::string_view& line) {
    const std::size_t space = line.find(' ');
    const std::string_view first = line.substr(0, space);
    line = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    return first;
}

// Eight bytes are exactly 16 hex digits without spaces, read in pairs; a fourth word makes the
// line invalid.
bool read_action(std::string_view rest, KeyAction& action) {
    const std::string_view key = word(rest), index = word(rest), bytes = word(rest);
    if (!rest.empty() || !number(key, action.key) || !number(index, action.index) || bytes.size() != 16) return false;
    for (std::size_t i = 0; i < action.bytes.size(); ++i)
        if (!number(bytes.substr(2 * i, 2), action.bytes[i], 16)) return false;
    return true;
}

}  // namespace

// Actions that latch or lock modifiers count too, since their effect outlasts the key press.
bool acts_on_server(std::uint8_t type) { return type != XkbSA_NoAction && type != XkbSA_SetMods; }

std::uint32_t controls_off_while_locked() {
    return XkbStickyKeysMask | XkbSlowKeysMask | XkbBounceKeysMask | XkbMouseKeysMask | XkbMouseKeysAccelMask |
           XkbAccessXKeysMask | XkbAccessXTimeoutMask;
}

std::string to_text(const SavedKeyboard& saved) {
    std::string text(HEADER);
    // Just large enough: with the longest values (255, 255, -32768, -32768, 0xffffffff) the five
    // lines take 95 characters and the closing null.
    char line[96];
    std::snprintf(line, sizeof line, "\nlocked-mods %u\nlatched-mods %u\nlocked-group %d\nlatched-group %d\ncontrols 0x%x\n",
                  unsigned(saved.locked_mods), unsigned(saved.latched_mods), int(saved.locked_group),
                  int(saved.latched_group), unsigned(saved.controls));
    // `line` starts with the newline that ends the display line. The display name must be
    // non-empty and free of newlines to read back the same.
    text += "\ndisplay " + saved.display + line;
    for (const KeyAction& a : saved.actions) {
        int n = std::snprintf(line, sizeof line, "action %u %u ", unsigned(a.key), unsigned(a.index));
        for (std::uint8_t byte : a.bytes) n += std::snprintf(line + n, sizeof line - n, "%02x", unsigned(byte));
        text += line;
        text += '\n';
    }
    return text + "end\n";
}

std::optional<SavedKeyboard> from_text(std::string_view text) {
    SavedKeyboard saved;
    bool header = false, display = false, ended = false;
    // Each number sets its own bit, so a repeated line is caught by its bit being set already, and
    // all five together give 1+2+4+8+16 = 31.
    unsigned seen = 0;  // which of the five numbers came, a bit each
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        if (newline == std::string_view::npos || ended) return std::nullopt;  // cut short, or more after the end
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline + 1);
        if (!header) {
            if (line != HEADER) return std::nullopt;
            header = true;
            continue;
        }
        const std::string_view name = word(line);
        bool ok = true;
        if (name == "display") {
            ok = !display && !line.empty();
            saved.display = line;
            display = true;
        } else if (name == "locked-mods") {
            ok = number(line, saved.locked_mods) && !(seen & 1);
            seen |= 1;
        } else if (name == "latched-mods") {
            ok = number(line, saved.latched_mods) && !(seen & 2);
            seen |= 2;
        } else if (name == "locked-group") {
            ok = number(line, saved.locked_group) && !(seen & 4);
            seen |= 4;
        } else if (name == "latched-group") {
            ok = number(line, saved.latched_group) && !(seen & 8);
            seen |= 8;
        } else if (name == "controls") {
            ok = number(line, saved.controls, 16) && !(seen & 16);
            seen |= 16;
        } else if (name == "action") {
            KeyAction action;
            // The count is checked before parsing, so a long text cannot grow the vector past the
            // limit.
            ok = saved.actions.size() < MOST_ACTIONS && read_action(line, action);
            saved.actions.push_back(action);
        } else if (name == "end") {
            ok = line.empty();
            ended = true;
        } else {
            ok = false;
        }
        if (!ok) return std::nullopt;
    }
    // Between the header and "end" the lines may come in any order, but the display and all five
    // numbers must be there; having no actions is valid.
    if (!ended || !display || seen != 31) return std::nullopt;
    return saved;
}

void choose_saved_keyboard_path(const char* runtime_dir, const char* display) {
    // Cleared first, so that a missing runtime directory leaves no earlier path in use.
    PATH.clear();
    if (!runtime_dir || !*runtime_dir) return;
    std::string name = "x11-keyboard-";
    // Anything but ASCII letters, digits and dots becomes '_', which keeps the name a single path
    // component: ":0" gives "x11-keyboard-_0".
    for (const char* c = display ? display : ""; *c; ++c)
        name += (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || *c == '.' ? *c : '_';
    if (name.size() > 128) name.resize(128);
    PATH = std::string(runtime_dir) + "/quorvelin/" + name;
}

const std::string& saved_keyboard_path() { return PATH; }

std::optional<SavedKeyboard> read_saved_keyboard() {
    if (PATH.empty()) return std::nullopt;
    const int fd = open(PATH.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // End of file keeps what was read; an error or an oversized file empties the text, which
        // from_text then refuses.
        if (got <= 0 || text.size() + std::size_t(got) > LONGEST_FILE) {
            if (got != 0) text.clear();
            break;
        }
        text.append(buffer, std::size_t(got));
    }
    close(fd);
    return from_text(text);
}

bool write_saved_keyboard(const SavedKeyboard& saved) {
    if (PATH.empty()) return false;
    const std::string dir = PATH.substr(0, PATH.rfind('/'));
    // Creates only the last directory level; one that already exists is fine.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const std::string fresh = PATH + ".new";
    // A new file left by an interrupted write would make the O_EXCL open below fail.
    unlink(fresh.c_str());
    const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const std::string text = to_text(saved);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        done += std::size_t(wrote);
    }
    // close can report a write error late, so its result counts before the old copy is replaced.
    const bool closed = close(fd) == 0;
    const bool whole = done == text.size() && closed;
    if (!whole || rename(fresh.c_str(), PATH.c_str()) != 0) {
        unlink(fresh.c_str());
        return false;
    }
    return true;
}

void remove_saved_keyboard() {
    if (!PATH.empty()) unlink(PATH.c_str());
}

}  // namespace linux_lock
