#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/opener.h"
#include "macos/settings_opener.h"

namespace {

namespace fs = std::filesystem;

struct Url {
    const char* text;
    bool opens;
};

class UrlFilter : public testing::TestWithParam<Url> {};

TEST_P(UrlFilter, OpensOnlyAbsoluteWebAddressesWithAHost) {
    EXPECT_EQ(app::is_openable_url(GetParam().text), GetParam().opens) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, UrlFilter,
    testing::Values(Url{"https://quorvelin.app/support#macos", true}, Url{"http://example.com", true},
                    Url{"HTTPS://EXAMPLE.COM/A?b=c", true}, Url{"HtTp://example.com:8080/x", true},
                    Url{"https://[::1]/", true}, Url{"https://user@example.com/", true},
                    Url{"file:///etc/passwd", false}, Url{"ftp://example.com/x", false},
                    Url{"javascript:alert(1)", false}, Url{"mailto:a@example.com", false},
                    Url{"/relative/path", false}, Url{"example.com/page", false}, Url{"//example.com/x", false},
                    Url{"https://", false}, Url{"https://:443/", false}, Url{"", false},
                    Url{"-https://example.com", false}, Url{"--help", false},
                    Url{" https://example.com", false}, Url{"https://example.com ", false},
                    Url{"https://exa mple.com", false}, Url{"https://example.com/\n--x", false},
                    Url{"https://example.com/\x7f", false}, Url{"\thttps://example.com", false}));

// Processes whose parent is this one, zombies included.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        if (ppid == getpid()) found.push_back(std::stoi(name));
    }
    return found;
}

template <typename Condition>
bool eventually(Condition done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class Opener : public testing::Test {
protected:
    fs::path dir;
    std::string saved_path;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("opener-test-" + std::to_string(getpid()));
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "records");
        std::ofstream stand_in(dir / "bin" / "xdg-open");
        // Records how many arguments it got and each of them, one per line.
        stand_in << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \""
                 << (dir / "records").string() << "/$$\"\n";
        stand_in.close();
        fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
        fs::copy_file(dir / "bin" / "xdg-open", dir / "bin" / "open");  // the macOS opener
        saved_path = std::getenv("PATH");
        setenv("PATH", ((dir / "bin").string() + ":" + saved_path).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        fs::remove_all(dir);
    }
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
    ASSERT_TRUE(eventually([&] { return records().size() == 1 && children().empty(); }))
        << "the child was not started, or is left as a zombie";
    EXPECT_EQ(records()[0], "1\n" + url + "\n");
}

TEST_F(Opener, RefusedInputsStartNothing) {
    for (const char* url : {"file:///etc/passwd", "ftp://example.com/x", "/relative", "-https://x.y", "--help",
                            "https://a.b/ --x", "javascript:alert(1)"})
        app::open_url_internal(url);
    // A sentinel that is allowed: once it has run and every child is gone,
    // any opener started before it would have left its record too.
    app::open_url_internal("https://sentinel.example/");
    ASSERT_TRUE(eventually([&] { return records().size() >= 1 && children().empty(); }));
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0], "1\nhttps://sentinel.example/\n");
}

TEST_F(Opener, EachCallStartsItsOwnChild) {
    app::open_url_internal("https://quorvelin.app/support#macos");
    app::open_url_internal("https://quorvelin.app/support#macos");
    ASSERT_TRUE(eventually([&] { return records().size() == 2 && children().empty(); }));
}

TEST_F(Opener, SettingsOpenerHandsThePaneAddressToOpen) {
    EXPECT_EQ(macos::ACCESSIBILITY_PANE.size(), 77u);
    macos::open_accessibility_settings();
    macos::open_accessibility_settings();  // each call starts its own child
    ASSERT_TRUE(eventually([&] { return records().size() == 2 && children().empty(); }));
    for (const auto& record : records())
        EXPECT_EQ(record, "1\nx-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility\n");
}

TEST_F(Opener, AMissingOpenerIsNotAnError) {
    setenv("PATH", "/nonexistent", 1);
    EXPECT_FALSE(app::spawn_detached("xdg-open", "https://example.com"));
    app::open_url_internal("https://example.com");  // silent
    EXPECT_TRUE(children().empty());
}

}  // namespace
