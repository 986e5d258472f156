/*
 * Checks which addresses may be opened, how they are rewritten and which processes get started for
 * them. UrlFilter compares openable_url with a table, and outside macOS international host names
 * are compared with GLib's result too. The Opener tests put a recording script first in PATH, so
 * each started child leaves a file with its arguments, and then poll until the files are there and
 * no child is left. PATH and the list of children belong to the whole process, so nothing else in
 * it may start children meanwhile.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#ifndef __APPLE__
#include <glib.h>
#endif
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/opener.h"
#include "macos/settings_opener.h"
#include "shell/spawn.h"

namespace {

namespace fs = std::filesystem;

// `text` is a std::string because one case holds a NUL byte: its length of 21 takes the 20
// characters of the address and the NUL, and leaves out the x.
struct Url {
    std::string text;
    const char* opened;  // what the opener is handed; nullptr when refused
};

class UrlFilter : public testing::TestWithParam<Url> {};

TEST_P(UrlFilter, HandsOnOnlyWebAddressesAsTheParserWritesThem) {
    const Url& url = GetParam();
    std::optional<std::string> opened = app::openable_url(url.text);
    if (!url.opened) {
        EXPECT_FALSE(opened) << url.text << " -> " << *opened;
        return;
    }
    // Stops before the optional is read below.
    ASSERT_TRUE(opened) << url.text;
    EXPECT_EQ(*opened, url.opened) << url.text;
    // What is handed on reads the same when checked again.
    EXPECT_EQ(app::openable_url(*opened), *opened);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, UrlFilter,
    testing::Values(
        Url{"https://quorvelin.app/support#macos", "https://quorvelin.app/support#macos"},
        Url{"http://example.com", "http://example.com/"},
        Url{"HTTPS://EXAMPLE.COM/A?b=c", "https://example.com/A?b=c"},
        Url{"HtTp://example.com:8080/x", "http://example.com:8080/x"},
        Url{"https://example.com:443/", "https://example.com/"}, Url{"https://example.com:0080", "https://example.com:80/"},
        Url{"https://example.com:/x", "https://example.com/x"}, Url{"https://example.com?q", "https://example.com/?q"},
        Url{"https://[::1]/", "https://[::1]/"}, Url{"https://[0:0::1]:8443", "https://[::1]:8443/"},
        Url{"https://[2001:DB8::A]/", "https://[2001:db8::a]/"},
        // Every IPv4 form a browser reads (fewer parts, hexadecimal, octal) is handed on dotted.
        Url{"http://0x7f.1/", "http://127.0.0.1/"}, Url{"http://2130706433/", "http://127.0.0.1/"},
        Url{"http://0177.0.0.01/", "http://127.0.0.1/"}, Url{"http://127.0.0.1./", "http://127.0.0.1/"},
        Url{"http://10.0x10000/", "http://10.1.0.0/"},
        Url{"https://example.com./", "https://example.com./"},
        Url{"https://a-b.example/caf\u00e9?q=\u00e9#\u00e9", "https://a-b.example/caf\u00e9?q=\u00e9#\u00e9"},
        Url{"https://b\u00fccher.example/", "https://xn--bcher-kva.example/"},
        // IDNA's mapping first: case, compatibility forms, the ideographic full stop.
        Url{"https://B\u00dcCHER.example/", "https://xn--bcher-kva.example/"},
        Url{"https://\uff45\uff58\uff41\uff4d\uff50\uff4c\uff45\u3002com/", "https://example.com/"},
        Url{"https://\u4f8b\u3048.\u30c6\u30b9\u30c8/", "https://xn--r8jz45g.xn--zckzah/"},
        Url{"https://b%C3%BCcher.example/", "https://xn--bcher-kva.example/"},
        Url{"http://ex%61mple.com/", "http://example.com/"}, Url{"http://%31%32%37.0.0.1/", "http://127.0.0.1/"},
        // Slashes the parser repairs: the opener gets the address it read.
        Url{"https:/example.com", "https://example.com/"}, Url{"https:///example.com", "https://example.com/"},
        Url{"https:example.com/x", "https://example.com/x"},
        // Not the web.
        Url{"file:///etc/passwd", nullptr}, Url{"ftp://example.com/x", nullptr},
        Url{"javascript:alert(1)", nullptr}, Url{"mailto:a@example.com", nullptr},
        Url{"/relative/path", nullptr}, Url{"example.com/page", nullptr}, Url{"//example.com/x", nullptr},
        Url{"", nullptr}, Url{"-https://example.com", nullptr}, Url{"--help", nullptr},
        // No host, or not a well-formed one.
        Url{"https://", nullptr}, Url{"https://:443/", nullptr}, Url{"https://-/", nullptr},
        Url{"https://./", nullptr}, Url{"https://_/", nullptr}, Url{"https://a_b.example/", nullptr},
        Url{"https://a..b/", nullptr}, Url{"https://-a.example/", nullptr}, Url{"https://a-.example/", nullptr},
        Url{"https://example.123/", nullptr}, Url{"https://example.0x1f/", nullptr}, Url{"https://a.0X/", nullptr},
        Url{"http://256.0.0.1/", nullptr}, Url{"http://1.2.3.4.5/", nullptr}, Url{"http://1.2.65536/", nullptr},
        Url{"http://4294967296/", nullptr}, Url{"http://08.0.0.1/", nullptr},
        Url{"https://example.com:65536/", nullptr}, Url{"https://example.com:8o/", nullptr},
        Url{"https://ex%ample.com/", nullptr}, Url{"https://example.com%2F.evil/", nullptr},
        Url{"https://example%00.com/", nullptr}, Url{"https://%E2%80%AEexample.com/", nullptr},
        Url{"https://\uff0fexample.com/", nullptr}, Url{"https://[::1/", nullptr}, Url{"https://[::1]x/", nullptr},
        // Escapes are decoded before the host is read, as a browser does:
        // this one is an address (one parser once wrote it as a name).
        Url{"http:/0x7%39f", "http://0.0.7.159/"}, Url{"http://0x7%39f/", "http://0.0.7.159/"},
        Url{"https://" + std::string(64, 'a') + ".example/", nullptr},
        Url{"http://[fe80::1%25eth0]/", nullptr}, Url{"https://[::g]/", nullptr},
        // A user part, even an empty one: parsers disagree on the host behind it.
        Url{"https://user@example.com/", nullptr}, Url{"https://@example.com/", nullptr},
        Url{"https://:@example.com/", nullptr}, Url{"https://a:b@example.com/", nullptr},
        // One parser reads the host as evil.com, a browser as example.com.
        Url{"http://example.com\\@evil.com", nullptr}, Url{"https://example.com\\path", nullptr},
        // Spaces, controls and invisible characters, ASCII or not, and bytes that are not UTF-8.
        Url{" https://example.com", nullptr}, Url{"https://example.com ", nullptr},
        Url{"https://exa mple.com", nullptr}, Url{"https://example.com/\n--x", nullptr},
        Url{"https://example.com/\x7f", nullptr}, Url{"\thttps://example.com", nullptr},
        Url{std::string("https://example.com/\0x", 21), nullptr},
        Url{"https://example.com/\u00a0", nullptr}, Url{"https://example.com/\u2028x", nullptr},
        Url{"https://example.com/\u2029", nullptr}, Url{"https://example.com/\u3000", nullptr},
        Url{"https://example.com/\u0085", nullptr}, Url{"https://example.com/\u009b", nullptr},
        Url{"https://example.com/\u202e", nullptr}, Url{"https://example.com/\u200b", nullptr},
        Url{"https://example.com/\ufeff", nullptr}, Url{"https://example.com/\xff", nullptr},
        Url{"https://example.com/\xc3", nullptr}, Url{"https://example.com/\xed\xa0\x80", nullptr},
        Url{"https://example.com/\xc0\xaf", nullptr}));

#ifndef __APPLE__
// GLib's IDNA, written apart from ours, reads the same names the same way.
TEST(InternationalNames, AsGLibWritesThem) {
    for (const char* name : {"b\u00fccher.example", "\u041c\u041e\u0421\u041a\u0412\u0410.\u0440\u0444",
                             "stra\u00dfe.de", "\u65e5\u672c\u8a9e\u3002\uff4a\uff50",
                             "\u03c0\u03b1\u03c1\u03ac\u03b4\u03b5\u03b9\u03b3\u03bc\u03b1.\u03b4\u03bf\u03ba\u03b9\u03bc\u03ae",
                             "\ufb01.example", "\u2460.example", "\u03c3\u03bf\u03c6\u03cc\u03c2.example", "x\u0301y.example", "\u0645\u062b\u0627\u0644.example",
                             "\U0001F600.example"}) {
        // Returns a new string, freed below, or NULL when GLib cannot convert the name.
        gchar* ascii = g_hostname_to_ascii(name);
        ASSERT_TRUE(ascii) << name;
        // The input already has a lower-case scheme and a final slash, so the host is the only
        // part left to rewrite.
        EXPECT_EQ(app::openable_url(std::string("https://") + name + "/"), "https://" + std::string(ascii) + "/")
            << name;
        g_free(ascii);
    }
}
#endif

// Processes whose parent is this one, zombies included.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        // Processes are the entries named by digits alone; others, such as "self", are passed
        // over.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // The process may have ended since the directory was read. Then there is no line to read,
        // and it is skipped.
        if (!std::getline(stat, line)) continue;
        // The command name stands in parentheses and may itself hold spaces or a ")", so the
        // fields are counted from the last one. In "42 (a) b) S 7" the text from close + 2 on is
        // "S 7": state S, parent 7.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        // The state is not looked at, so a child that has exited but was not waited for still
        // counts.
        if (ppid == getpid()) found.push_back(std::stoi(name));
    }
    return found;
}

template <typename Condition>
bool eventually(Condition done) {
    // Polls for at least ten seconds (1000 waits of 10 ms) before giving up, and returns as soon
    // as the condition holds. The condition runs many times, so it must not change anything.
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look, for a change during the last wait.
    return done();
}

class Opener : public testing::Test {
protected:
    fs::path dir;
    std::string saved_path;

    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's
        // directory.
        dir = fs::temp_directory_path() / ("opener-test-" + std::to_string(getpid()));
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "records");
        // Each run writes to a file named by its shell's own process id ($$), so two children
        // alive at once do not overwrite each other's record.
        std::ofstream stand_in(dir / "bin" / "xdg-open");
        // Records how many arguments it got and each of them, one per line.
        stand_in << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \""
                 << (dir / "records").string() << "/$$\"\n";
        // Closing writes out the buffered text before the file is copied. Linux also refuses to
        // execute a file that is still open for writing.
        stand_in.close();
        fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
        // The copy takes over the permissions too, so it is made after they are set.
        fs::copy_file(dir / "bin" / "xdg-open", dir / "bin" / "open");  // the macOS opener
        saved_path = std::getenv("PATH");
        // The first match in PATH wins, so the scripts hide any real opener, while the rest of the
        // old PATH still serves other programs.
        setenv("PATH", ((dir / "bin").string() + ":" + saved_path).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        fs::remove_all(dir);
    }
    // Returns the text of each record in directory order, which is not the order of the calls. A
    // file is there as soon as its script opens it, so it may still be empty or cut short while
    // the script runs.
    std::vector<std::string> records() {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir / "records")) {
            std::ifstream in(entry.path());
            std::ostringstream text;
            text << in.rdbuf();
            out.push_back(text.str());
        }
        return out;
    }
};

TEST_F(Opener, StartsTheOpenerWithTheUrlAsItsOnlyArgumentAndReapsIt) {
    const std::string url = "https://quorvelin.app/support#macos";
    app::open_url_internal(url);
    // Both conditions are needed: the record shows that the script started, and the empty list
    // that the child has ended and was waited for, so the text can be read as complete.
    ASSERT_TRUE(eventually([&] { return records().size() == 1 && children().empty(); }))
        << "the child was not started, or is left as a zombie";
    // The leading 1 is the argument count. An address split in two, or an option added before it,
    // would give 2.
    EXPECT_EQ(records()[0], "1\n" + url + "\n");
}

TEST_F(Opener, HandsTheOpenerTheAddressAsTheParserReadIt) {
    app::open_url_internal("HTTPS:///quorvelin.app");
    ASSERT_TRUE(eventually([&] { return records().size() == 1 && children().empty(); }));
    // The scheme's case, the third slash and the missing path are all settled before the start, so
    // the record differs from the text passed in.
    EXPECT_EQ(records()[0], "1\nhttps://quorvelin.app/\n");
}

TEST_F(Opener, RefusedInputsStartNothing) {
    for (const char* url : {"file:///etc/passwd", "ftp://example.com/x", "/relative", "-https://x.y", "--help",
                            "https://a.b/ --x", "javascript:alert(1)",
                            "http://example.com\\@evil.com", "https://@example.com/"})
        app::open_url_internal(url);
    // A sentinel that is allowed: once it has run and every child is gone,
    // any opener started before it would have left its record too.
    app::open_url_internal("https://sentinel.example/");
    // Waits for at least one record, not exactly one, so that an extra record fails the count
    // below at once instead of running out the polling time.
    ASSERT_TRUE(eventually([&] { return records().size() >= 1 && children().empty(); }));
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0], "1\nhttps://sentinel.example/\n");
}

TEST_F(Opener, EachCallStartsItsOwnChild) {
    app::open_url_internal("https://quorvelin.app/support#macos");
    app::open_url_internal("https://quorvelin.app/support#macos");
    // The same address twice gives two records: a repeated call is not merged with the one before.
    ASSERT_TRUE(eventually([&] { return records().size() == 2 && children().empty(); }));
}

TEST_F(Opener, SettingsOpenerHandsThePaneAddressToOpen) {
    // 77 is the number of characters in the address compared below; a terminating NUL counted in
    // by mistake would make it 78.
    EXPECT_EQ(macos::ACCESSIBILITY_PANE.size(), 77u);
    macos::open_accessibility_settings();
    macos::open_accessibility_settings();  // each call starts its own child
    // Both names, xdg-open and open, lead to the same script, so these records have the same form
    // as those of web addresses.
    ASSERT_TRUE(eventually([&] { return records().size() == 2 && children().empty(); }));
    for (const auto& record : records())
        EXPECT_EQ(record, "1\nx-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility\n");
}

TEST_F(Opener, AMissingOpenerIsNotAnError) {
    // Replaces PATH as a whole, so the recording scripts are not found either. TearDown puts the
    // saved value back.
    setenv("PATH", "/nonexistent", 1);
    // The failed start is reported to the direct caller as false, while open_url_internal below
    // gives no sign of it.
    EXPECT_FALSE(shell::spawn_detached("xdg-open", "https://example.com"));
    app::open_url_internal("https://example.com");  // silent
    // Checked at once, without polling: by the time the calls return, a failed start must not have
    // left even a zombie.
    EXPECT_TRUE(children().empty());
}

}  // namespace
