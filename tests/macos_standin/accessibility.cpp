// The simulated Accessibility trust check.
#include "tests/macos_standin/system.h"

using namespace standin::detail;

struct StandinCFBoolean {
    bool value;
};

namespace {

const StandinCFBoolean true_value{true};
const StandinCFString prompt_key = [] {
    StandinCFString s;
    s.text = "AXTrustedCheckOptionPrompt";
    return s;
}();

}  // namespace

namespace standin::detail {

// Constants the frameworks export: never allocated, so never counted.
bool is_framework_constant(const void* object) { return object == &true_value || object == &prompt_key; }

}  // namespace standin::detail

namespace standin {

int permission_prompts() {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return sys().permission_prompts;
}

}  // namespace standin

extern "C" {

const CFBooleanRef kCFBooleanTrue = &true_value;
const CFStringRef kAXTrustedCheckOptionPrompt = &prompt_key;

// Apple's documentation of AXIsProcessTrustedWithOptions: whether the process
// is a trusted accessibility client; with kAXTrustedCheckOptionPrompt true,
// an untrusted process also has the system ask the user, and it is listed in
// the Accessibility settings from then on.
Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    bool prompt = false;
    if (auto* dict = options ? find_as<StandinCFDictionary>(s, options) : nullptr)
        for (const auto& [key, value] : dict->entries)
            if (key == kAXTrustedCheckOptionPrompt) prompt = value == kCFBooleanTrue;
    if (options && !prompt) fault(s, "AXIsProcessTrustedWithOptions with options but no prompt");
    if (prompt && !s.permission) ++s.permission_prompts;
    return s.permission;
}

// Apple's documentation of IsSecureEventInputEnabled: whether any process
// has secure event input on.
Boolean IsSecureEventInputEnabled(void) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    return sys().secure_event_input;
}

}  // extern "C"
