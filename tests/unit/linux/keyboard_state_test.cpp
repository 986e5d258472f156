// What a lock takes away from an X server's keyboard, and the saved copy
// that puts it back, without a display.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <X11/extensions/XKB.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "linux/keyboard_state.h"

namespace {

using linux_lock::KeyAction;
using linux_lock::SavedKeyboard;

// Checks which key actions and XKB controls a lock switches off, how a SavedKeyboard turns into
// text and back, and how that text is kept in a file. The text and file tests share the record
// built by sample(). The file's path is process-wide state in linux_lock and has to be chosen
// before a read or write: the SavedFile fixture points it into a fresh directory and clears it
// after each test. A refused or missing copy shows as std::nullopt.
struct ActionCase {
    const char* name;
    std::uint8_t type;
    bool acts;
};

void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

class ActionRule : public testing::TestWithParam<ActionCase> {};

// False means the action may stay. SetMods holds its modifier just while the key is down, whereas
// LatchMods and LockMods leave state behind after the release, so they count as acting.
TEST_P(ActionRule, OnlyNothingAndAHeldModifierStayWhileLocked) {
    EXPECT_EQ(linux_lock::acts_on_server(GetParam().type), GetParam().acts);
}

INSTANTIATE_TEST_SUITE_P(
    EveryActionType, ActionRule,
    testing::Values(ActionCase{"NoAction", XkbSA_NoAction, false}, ActionCase{"SetMods", XkbSA_SetMods, false},
                    ActionCase{"LatchMods", XkbSA_LatchMods, true}, ActionCase{"LockMods", XkbSA_LockMods, true},
                    ActionCase{"SetGroup", XkbSA_SetGroup, true}, ActionCase{"LatchGroup", XkbSA_LatchGroup, true},
                    ActionCase{"LockGroup", XkbSA_LockGroup, true}, ActionCase{"MovePtr", XkbSA_MovePtr, true},
                    ActionCase{"PtrBtn", XkbSA_PtrBtn, true}, ActionCase{"LockPtrBtn", XkbSA_LockPtrBtn, true},
                    ActionCase{"SetPtrDflt", XkbSA_SetPtrDflt, true}, ActionCase{"ISOLock", XkbSA_ISOLock, true},
                    ActionCase{"Terminate", XkbSA_Terminate, true},
                    ActionCase{"SwitchScreen", XkbSA_SwitchScreen, true},
                    ActionCase{"SetControls", XkbSA_SetControls, true},
                    ActionCase{"LockControls", XkbSA_LockControls, true},
                    ActionCase{"ActionMessage", XkbSA_ActionMessage, true},
                    ActionCase{"RedirectKey", XkbSA_RedirectKey, true}, ActionCase{"DeviceBtn", XkbSA_DeviceBtn, true},
                    ActionCase{"LockDeviceBtn", XkbSA_LockDeviceBtn, true},
                    ActionCase{"DeviceValuator", XkbSA_DeviceValuator, true},
                    ActionCase{"XFree86Private", XkbSA_XFree86Private, true}),
    [](const testing::TestParamInfo<ActionCase>& info) { return std::string(info.param.name); });

TEST(ControlsWhileLocked, TheKeyControlsAndTheirTogglesAreOffAndTheRestAsTheyWere) {
    constexpr std::uint32_t off = XkbStickyKeysMask | XkbSlowKeysMask | XkbBounceKeysMask | XkbMouseKeysMask |
                                  XkbMouseKeysAccelMask | XkbAccessXKeysMask | XkbAccessXTimeoutMask;
    // off and kept share no bit and together make up XkbAllBooleanCtrlsMask: 0xfe and 0x1f01 add
    // up to 0x1fff. Moving a control to the other side means changing both lists.
    constexpr std::uint32_t kept = XkbRepeatKeysMask | XkbAccessXFeedbackMask | XkbAudibleBellMask |
                                   XkbOverlay1Mask | XkbOverlay2Mask | XkbIgnoreGroupLockMask;
    EXPECT_EQ(linux_lock::controls_off_while_locked(), off);
    EXPECT_EQ(linux_lock::controls_while_locked(XkbAllBooleanCtrlsMask), kept);
    EXPECT_EQ(linux_lock::controls_while_locked(off), 0u);
    EXPECT_EQ(linux_lock::controls_while_locked(XkbRepeatKeysMask | XkbMouseKeysMask), XkbRepeatKeysMask);
}

// The values include a negative group, key code 255 and a last byte of 0xff. The tests below
// search the text for literals of this record, so a change to display, locked_mods, controls or
// the first action has to be made there too.
SavedKeyboard sample() {
    SavedKeyboard saved;
    saved.display = ":12.0";
    saved.locked_mods = 0x12;  // Num Lock and Caps Lock
    saved.latched_mods = 0x80;
    saved.locked_group = 1;
    saved.latched_group = -1;
    saved.controls = 0x13e9;
    saved.actions = {KeyAction{22, 0, {0x0c, 0, 0, 0, 0, 0, 0, 0}},
                     KeyAction{67, 4, {0x0d, 0x05, 0x01, 0, 0, 0, 0, 0}},
                     KeyAction{255, 63, {0x86, 'U', 'n', 'g', 'r', 'a', 'b', 0xff}}};
    return saved;
}

TEST(SavedText, ComesBackAsItWent) {
    const SavedKeyboard saved = sample();
    EXPECT_EQ(linux_lock::from_text(linux_lock::to_text(saved)), saved);
    SavedKeyboard empty;
    // The display has to be set even in the smallest record, since a text with an empty one is
    // refused.
    empty.display = ":0";
    EXPECT_EQ(linux_lock::from_text(linux_lock::to_text(empty)), empty);
}

TEST(SavedText, AnyTextCutShortIsRefused) {
    const std::string text = linux_lock::to_text(sample());
    // Runs from the empty text up to the one lacking just its last character, so even that loss is
    // enough for a refusal.
    for (std::size_t length = 0; length < text.size(); ++length)
        EXPECT_EQ(linux_lock::from_text(text.substr(0, length)), std::nullopt) << "cut at " << length;
}

TEST(SavedText, ATextThatIsNotWholeOrNotOursIsRefused) {
    const std::string text = linux_lock::to_text(sample());
    // Changes the first match in a copy, so each bad text differs from a good one in a single
    // place. A from that is not found is reported, which exposes a literal that no longer fits
    // what to_text writes.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string changed = text;
        const std::size_t at = changed.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return changed.replace(at, from.size(), to);
    };
    // Modifiers are written in decimal, so sample()'s 0x12 reads 18. An action line holds the key
    // code, a second number and eight bytes as 16 hex digits: 14 digits, a g, key code 256 or a
    // further field each spoil it.
    for (const std::string& bad : {
             replaced("quorvelin-x11-keyboard 1", "quorvelin-x11-keyboard 2"),
             replaced("display :12.0\n", ""),
             replaced("display :12.0\n", "display \n"),
             replaced("locked-mods 18\n", ""),
             replaced("locked-mods 18", "locked-mods 300"),
             replaced("locked-mods 18", "locked-mods 18 "),
             replaced("locked-mods 18\n", "locked-mods 18\nlocked-mods 18\n"),
             replaced("controls 0x13e9", "controls 0xzz"),
             replaced("action 22 0 0c00000000000000", "action 22 0 0c000000000000"),
             replaced("action 22 0 0c00000000000000", "action 22 0 0c0000000000000g"),
             replaced("action 22 0 0c00000000000000", "action 256 0 0c00000000000000"),
             replaced("action 22 0 0c00000000000000", "action 22 0 0c00000000000000 1"),
             replaced("end\n", "end\nlocked-mods 1\n"),
             replaced("end\n", "finished\n"),
             text + "\n",
         })
        EXPECT_EQ(linux_lock::from_text(bad), std::nullopt) << bad;
}

// A runtime directory of the test's own.
class SavedFile : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X's, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/keyboard-state-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        runtime_ = pattern;
        // This display differs from the :12.0 in sample(): the file name follows the one given
        // here, its colon turned into an underscore, and a read still returns the record.
        linux_lock::choose_saved_keyboard_path(runtime_.c_str(), ":3.0");
    }
    void TearDown() override {
        linux_lock::choose_saved_keyboard_path(nullptr, nullptr);
        ASSERT_EQ(std::system(("rm -rf " + runtime_).c_str()), 0);
    }
    std::string runtime_;
};

TEST_F(SavedFile, IsWrittenForTheUserAloneReadBackAndRemoved) {
    EXPECT_EQ(linux_lock::saved_keyboard_path(), runtime_ + "/quorvelin/x11-keyboard-_3.0");
    EXPECT_EQ(linux_lock::read_saved_keyboard(), std::nullopt);
    // The fixture made just the runtime directory, so this first write has to create quorvelin
    // inside it.
    ASSERT_TRUE(linux_lock::write_saved_keyboard(sample()));
    struct stat file {}, dir {};
    ASSERT_EQ(stat(linux_lock::saved_keyboard_path().c_str(), &file), 0);
    ASSERT_EQ(stat((runtime_ + "/quorvelin").c_str(), &dir), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    EXPECT_EQ(linux_lock::read_saved_keyboard(), sample());

    SavedKeyboard later = sample();
    later.locked_mods = 0;
    ASSERT_TRUE(linux_lock::write_saved_keyboard(later));
    EXPECT_EQ(linux_lock::read_saved_keyboard(), later);
    EXPECT_NE(access((linux_lock::saved_keyboard_path() + ".new").c_str(), F_OK), 0) << "nothing half-written left";

    linux_lock::remove_saved_keyboard();
    EXPECT_EQ(linux_lock::read_saved_keyboard(), std::nullopt);
}

TEST_F(SavedFile, ALinkInItsPlaceIsNotFollowed) {
    const std::string elsewhere = runtime_ + "/elsewhere";
    // The target holds a complete text, so the refusal comes from the link and not from the
    // content. The temporary stream closes at the end of the statement, before the read.
    std::ofstream(elsewhere) << linux_lock::to_text(sample());
    ASSERT_EQ(mkdir((runtime_ + "/quorvelin").c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), linux_lock::saved_keyboard_path().c_str()), 0);
    EXPECT_EQ(linux_lock::read_saved_keyboard(), std::nullopt);
}

TEST_F(SavedFile, AFileCutShortIsNotReadAsWhole) {
    ASSERT_TRUE(linux_lock::write_saved_keyboard(sample()));
    const std::string text = linux_lock::to_text(sample());
    // Truncating in place keeps the file's mode, so the missing half is what the read has to
    // notice.
    std::ofstream(linux_lock::saved_keyboard_path(), std::ios::trunc) << text.substr(0, text.size() / 2);
    EXPECT_EQ(linux_lock::read_saved_keyboard(), std::nullopt);
}

TEST(SavedFileNowhere, WithoutARuntimeDirectoryNothingIsWrittenOrRead) {
    // A display alone gives no path, and the write then reports false.
    linux_lock::choose_saved_keyboard_path(nullptr, ":0");
    EXPECT_TRUE(linux_lock::saved_keyboard_path().empty());
    EXPECT_FALSE(linux_lock::write_saved_keyboard(sample()));
    EXPECT_EQ(linux_lock::read_saved_keyboard(), std::nullopt);
}

}  // namespace
