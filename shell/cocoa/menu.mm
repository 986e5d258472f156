// The application menu as the NSMenu of the system's menu bar.
#include "shell/cocoa/menu_items.h"
#include "shell/cocoa/shell.h"

using shell::cocoa::Shell;

// The target of the program's own items and of the About item. Program items
// carry their index in `ids` as their tag.
@interface QVMenuTarget : NSObject
- (instancetype)initWithShell:(std::weak_ptr<Shell>)shell;
- (NSInteger)addProgramItem:(const std::string&)programId;
- (void)setAboutOptions:(const shell::AboutOptions&)options;
- (void)programItemChosen:(NSMenuItem*)sender;
- (void)aboutItemChosen:(NSMenuItem*)sender;
@end

@implementation QVMenuTarget {
    std::weak_ptr<Shell> _shell;
    std::vector<std::string> _ids;
    shell::AboutOptions _about;
}

- (instancetype)initWithShell:(std::weak_ptr<Shell>)shell {
    if ((self = [super init])) _shell = std::move(shell);
    return self;
}

- (NSInteger)addProgramItem:(const std::string&)programId {
    _ids.push_back(programId);
    return NSInteger(_ids.size() - 1);
}

- (void)setAboutOptions:(const shell::AboutOptions&)options {
    _about = options;
}

- (void)programItemChosen:(NSMenuItem*)sender {
    const NSInteger index = sender.tag;
    if (index < 0 || size_t(index) >= _ids.size()) return;
    if (auto shell = _shell.lock()) shell->menu_item_chosen(_ids[size_t(index)]);
}

// The system's standard About panel; the options not given keep the
// bundle's values (name, build, credits, icon). "Copyright" has no named
// constant: AppKit's documentation of the method gives the key as text.
- (void)aboutItemChosen:(NSMenuItem*)sender {
    NSDictionary<NSAboutPanelOptionKey, id>* options = @{
        NSAboutPanelOptionApplicationVersion : shell::cocoa::to_ns(_about.version),
        @"Copyright" : shell::cocoa::to_ns(_about.copyright),
    };
    [NSApp orderFrontStandardAboutPanelWithOptions:options];
}

@end

namespace shell::cocoa {
namespace {

class AppKitMenuSink final : public MenuSink {
public:
    AppKitMenuSink(NSMenu* bar, QVMenuTarget* target) : bar_(bar), target_(target) {}

    void submenu(const std::string& title) override {
        NSMenuItem* top = [[NSMenuItem alloc] initWithTitle:to_ns(title) action:nil keyEquivalent:@""];
        current_ = [[NSMenu alloc] initWithTitle:to_ns(title)];
        [bar_ addItem:top];
        [bar_ setSubmenu:current_ forItem:top];
    }

    void item(const MenuRow& row) override {
        NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:to_ns(row.title)
                                                      action:NSSelectorFromString(to_ns(row.selector))
                                               keyEquivalent:to_ns(row.key)];
        if (!row.key.empty()) item.keyEquivalentModifierMask = NSEventModifierFlags(row.modifiers);
        if (row.target == Target::Shell) {
            item.target = target_;
            if (!row.program_id.empty()) item.tag = [target_ addProgramItem:row.program_id];
            if (row.about) [target_ setAboutOptions:*row.about];
        }
        [current_ addItem:item];
    }

    void separator() override { [current_ addItem:[NSMenuItem separatorItem]]; }

private:
    NSMenu* bar_;
    QVMenuTarget* target_;
    NSMenu* current_ = nil;
};

}  // namespace

std::string Shell::set_menu(const MenuModel& menu) {
    if (!main_.is_current()) return "the menu can only be set on the main thread";
    NSMenu* bar = [[NSMenu alloc] initWithTitle:@""];
    // Items keep their target weakly: the shell keeps the one of the menu in
    // use, and lets the one of the replaced menu go with it.
    QVMenuTarget* target = [[QVMenuTarget alloc] initWithShell:weak_from_this()];
    AppKitMenuSink sink(bar, target);
    std::string name = from_ns([NSRunningApplication currentApplication].localizedName);
    if (name.empty()) name = definition_.identity.product_name;
    build_menu(menu, name, sink);
    NSApp.mainMenu = bar;
    menu_target_ = target;
    return {};
}

}  // namespace shell::cocoa
