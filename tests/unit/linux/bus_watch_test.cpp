// The sleep watch and the idle inhibitor against a private message bus, with
// this test playing logind and the desktop's screen saver service.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "linux/bus_watch.h"
#include "tests/unit/linux/bus_fixture.h"

namespace {

using linux_lock::IdleInhibit;
using linux_lock::SleepWatch;
using testing_support::Bus;

// The callbacks handed to install() are plain functions without an argument, so they report
// through this global. SetUp puts it back to zero, since it outlives each test.
int sleeps = 0;
// Has to be set before the announcement that runs count_and_leave, which dereferences it without a
// check.
SleepWatch* watch_to_leave = nullptr;

void count_sleep() { ++sleeps; }
// Adds 100 instead of 1 so that the total tells which callbacks ran: 1 is the first alone, 100
// this one alone, 101 both.
void other_callback() { sleeps += 100; }
// Ends the watch from inside its own callback, while the signal that caused it is still being
// dispatched.
void count_and_leave() {
    ++sleeps;
    watch_to_leave->uninstall();
}

// Three separate connections to one private bus: `watcher` listens, `login` owns logind's name,
// and `stranger` can send the same signals without owning it.
class SleepWatchTest : public testing::Test {
protected:
    void SetUp() override {
        sleeps = 0;
        // A failed ASSERT here skips the test body but not TearDown, so the connections start as
        // null and g_clear_object passes over those that were not made.
        ASSERT_TRUE(bus.up());
        watcher = bus.connect();
        login = bus.connect();
        stranger = bus.connect();
        ASSERT_TRUE(watcher && login && stranger);
        ASSERT_TRUE(bus.own(login, linux_lock::LOGIN_NAME));
    }
    void TearDown() override {
        // The watch goes before the fixture drops its reference to the connection. Some tests have
        // already uninstalled, or did not install, so uninstall() must bear being called with
        // nothing to end.
        watch.uninstall();
        g_clear_object(&watcher);
        g_clear_object(&login);
        g_clear_object(&stranger);
    }

    // Sends PrepareForSleep, then waits until a later signal from the same
    // sender has arrived, so that the first one has been handled by then.
    void announce(GDBusConnection* from, bool value, const char* interface = linux_lock::LOGIN_MANAGER,
                  const char* path = linux_lock::LOGIN_PATH, const char* member = "PrepareForSleep") {
        // The variant is floating and the emit call takes it over, so nothing is freed here.
        bus.emit_and_settle(watcher, from, path, interface, member, g_variant_new("(b)", value));
    }

    // Declared before `watch`, so destroyed after it: the bus is taken down last.
    Bus bus;
    SleepWatch watch;
    GDBusConnection* watcher = nullptr;
    GDBusConnection* login = nullptr;
    GDBusConnection* stranger = nullptr;
};

// One signal to send and, in `sleeps`, the count expected once it has been handled.
struct Announcement {
    const char* name;
    bool from_login;
    bool value;
    const char* interface;
    const char* path;
    const char* member;
    int sleeps;
};
void PrintTo(const Announcement& c, std::ostream* os) { *os << c.name; }

// SleepWatchTest already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class Announcements : public SleepWatchTest, public testing::WithParamInterface<Announcement> {};

TEST_P(Announcements, OnlyLogindAnnouncingASleepCallsBack) {
    const Announcement& a = GetParam();
    watch.install(watcher, count_sleep);
    ASSERT_TRUE(watch.watching());
    announce(a.from_login ? login : stranger, a.value, a.interface, a.path, a.member);
    // announce() has waited for a later signal from the same sender, so a count of 0 means the
    // callback was not called, not that it is still to come.
    EXPECT_EQ(sleeps, a.sleeps);
}

// The first row is the one that counts. The others each change a single input of it (value,
// sender, member, interface or path), so a failing row names the check that is missing.
INSTANTIATE_TEST_SUITE_P(
    Signals, Announcements,
    testing::Values(
        Announcement{"sleep", true, true, linux_lock::LOGIN_MANAGER, linux_lock::LOGIN_PATH, "PrepareForSleep", 1},
        Announcement{"wake", true, false, linux_lock::LOGIN_MANAGER, linux_lock::LOGIN_PATH, "PrepareForSleep", 0},
        Announcement{"someone_else", false, true, linux_lock::LOGIN_MANAGER, linux_lock::LOGIN_PATH,
                     "PrepareForSleep", 0},
        Announcement{"shutdown", true, true, linux_lock::LOGIN_MANAGER, linux_lock::LOGIN_PATH,
                     "PrepareForShutdown", 0},
        Announcement{"other_interface", true, true, "org.example.Manager", linux_lock::LOGIN_PATH,
                     "PrepareForSleep", 0},
        Announcement{"other_path", true, true, linux_lock::LOGIN_MANAGER, "/org/example", "PrepareForSleep", 0}),
    [](const testing::TestParamInfo<Announcement>& info) { return std::string(info.param.name); });

TEST_F(SleepWatchTest, NothingIsWatchedUntilInstalledNorAfterUninstall) {
    announce(login, true);
    watch.install(watcher, count_sleep);
    watch.uninstall();
    EXPECT_FALSE(watch.watching());
    announce(login, true);
    EXPECT_EQ(sleeps, 0);
}

TEST_F(SleepWatchTest, ASecondInstallKeepsTheFirstWatch) {
    watch.install(watcher, count_sleep);
    watch.install(watcher, other_callback);
    announce(login, true);
    // A replaced callback would give 100 and a second subscription 101.
    EXPECT_EQ(sleeps, 1) << "one subscription, with the first callback";
}

TEST_F(SleepWatchTest, TheCallbackMayEndTheWatch) {
    watch_to_leave = &watch;
    watch.install(watcher, count_and_leave);
    announce(login, true);
    EXPECT_FALSE(watch.watching());
    // A subscription that outlived the uninstall in the callback would raise the count to 2.
    announce(login, true);
    EXPECT_EQ(sleeps, 1);
}

TEST_F(SleepWatchTest, WatchingAgainAfterUninstallWorks) {
    watch.install(watcher, count_sleep);
    watch.uninstall();
    watch.install(watcher, count_sleep);
    announce(login, true);
    // The count would be 2 if the first subscription had survived its uninstall.
    EXPECT_EQ(sleeps, 1);
}

TEST_F(SleepWatchTest, NoBusWatchesNothing) {
    watch.install(nullptr, count_sleep);
    EXPECT_FALSE(watch.watching());
    watch.uninstall();
}

// ---- the idle inhibitor ----

class IdleInhibitTest : public testing::Test {
protected:
    // No name is owned yet: that is left to serve(), so a test can also run with no screen saver
    // service on the bus.
    void SetUp() override {
        ASSERT_TRUE(bus.up());
        client = bus.connect();
        service = bus.connect();
        ASSERT_TRUE(client && service);
    }
    void TearDown() override {
        // Releasing may still send a call or leave an answer due, so the main context runs until
        // the daemon has answered once more, while the client connection still exists.
        inhibit.release();
        bus.settle(client);
        // The ids stay 0 when serve() was not called. The objects carry `this` as their data, so
        // they must be unregistered before the fixture goes.
        if (object_) g_dbus_connection_unregister_object(service, object_);
        if (ping_) g_dbus_connection_unregister_object(service, ping_);
        g_clear_object(&client);
        g_clear_object(&service);
    }

    // Serves org.freedesktop.ScreenSaver on `service`. With `answer_later`,
    // Inhibit calls wait in `waiting` for answer_waiting().
    void serve(bool answer_later = false) {
        answer_later_ = answer_later;
        static const char xml[] =
            "<node><interface name='org.freedesktop.ScreenSaver'>"
            "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='u' direction='out'/></method>"
            "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
            "</interface>"
            "<interface name='org.quorvelin.Test'><method name='Ping'/></interface></node>";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable{&IdleInhibitTest::on_call, nullptr, nullptr, {}};
        object_ = g_dbus_connection_register_object(service, linux_lock::SCREENSAVER_PATH, node->interfaces[0],
                                                    &vtable, this, nullptr, nullptr);
        // Ping sits on the same connection as the screen saver object, which is what makes its
        // answer a marker for the calls sent before it.
        ping_ = g_dbus_connection_register_object(service, "/ping", node->interfaces[1], &vtable, this, nullptr,
                                                  nullptr);
        // Registering took its own reference to the interface descriptions, so the parsed node can
        // go now.
        g_dbus_node_info_unref(node);
        // The name is claimed last, once both objects can answer, so a call sent to the name does
        // not find it without its object.
        ASSERT_TRUE(bus.own(service, linux_lock::SCREENSAVER_NAME));
    }

    // Serves both interfaces. GDBus refuses methods that the XML does not declare, so what is
    // neither Ping nor Inhibit is UnInhibit.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<IdleInhibitTest*>(data);
        if (std::string(method) == "Ping") {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (std::string(method) == "Inhibit") {
            const gchar* app = nullptr;
            const gchar* reason = nullptr;
            // "&s" borrows the strings from `parameters` without copying; the line built from them
            // below is a copy and may outlive the call.
            g_variant_get(parameters, "(&s&s)", &app, &reason);
            self->calls.push_back(std::string("Inhibit ") + app + " / " + reason);
            if (self->answer_later_) {
                // The invocation stays ours until a value is returned on it; answer_waiting() does
                // that later.
                self->waiting.push_back(invocation);
                return;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++self->cookie));
        } else {
            guint32 cookie = 0;
            g_variant_get(parameters, "(u)", &cookie);
            self->calls.push_back("UnInhibit " + std::to_string(cookie));
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    // Returns once the service has handled every call the client made so
    // far and its answers have reached the client: the service handles calls
    // in order, and answers them in order.
    void answered() {
        bool done = false;
        g_dbus_connection_call(
            client, g_dbus_connection_get_unique_name(service), "/ping", "org.quorvelin.Test", "Ping", nullptr,
            nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer flag) {
                if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr))
                    g_variant_unref(reply);
                *static_cast<bool*>(flag) = true;
            },
            &done);
        ASSERT_TRUE(bus.run_until([&] { return done; }));
    }

    void answer_waiting() {
        // Returning a value gives up the invocation, so the pointers are dropped afterwards
        // without an unref.
        for (GDBusMethodInvocation* invocation : waiting)
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++cookie));
        waiting.clear();
    }

    Bus bus;
    IdleInhibit inhibit;
    GDBusConnection* client = nullptr;
    GDBusConnection* service = nullptr;
    std::vector<std::string> calls;
    std::vector<GDBusMethodInvocation*> waiting;
    // Raised before use, so the first Inhibit is answered with 7 and the next with 8.
    guint32 cookie = 6;
    guint object_ = 0;
    guint ping_ = 0;
    bool answer_later_ = false;
};

const std::string INHIBIT_CALL = std::string("Inhibit ") + linux_lock::INHIBIT_APP + " / " + linux_lock::INHIBIT_REASON;

TEST_F(IdleInhibitTest, HoldsUntilReleasedWithTheCookieItWasGiven) {
    serve();
    inhibit.hold(client);
    EXPECT_TRUE(inhibit.holding());
    // Lets the cookie reach the client first, so this release is the plain case where the cookie
    // is already known.
    answered();
    inhibit.release();
    EXPECT_FALSE(inhibit.holding());
    // release() may return before the service has seen the UnInhibit, so the test waits for the
    // second recorded call.
    ASSERT_TRUE(bus.run_until([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls, (std::vector<std::string>{INHIBIT_CALL, "UnInhibit 7"}));
}

TEST_F(IdleInhibitTest, AReleaseBeforeTheAnswerStillUninhibits) {
    serve(true);
    inhibit.hold(client);
    // The service now has the call but has not answered, so the release below surely comes before
    // any cookie exists.
    ASSERT_TRUE(bus.run_until([&] { return waiting.size() == 1; }));
    inhibit.release();
    answer_waiting();
    ASSERT_TRUE(bus.run_until([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls, (std::vector<std::string>{INHIBIT_CALL, "UnInhibit 7"}));
}

TEST_F(IdleInhibitTest, ASecondHoldAsksNothingMore) {
    serve();
    inhibit.hold(client);
    inhibit.hold(client);
    answered();
    // Ping was sent after both holds, so a second Inhibit would already be in the list.
    EXPECT_EQ(calls, (std::vector<std::string>{INHIBIT_CALL}));
}

TEST_F(IdleInhibitTest, HoldAgainAfterReleaseGetsANewCookie) {
    serve();
    inhibit.hold(client);
    answered();
    inhibit.release();
    inhibit.hold(client);
    answered();
    inhibit.release();
    ASSERT_TRUE(bus.run_until([&] { return calls.size() == 4; }));
    EXPECT_EQ(calls, (std::vector<std::string>{INHIBIT_CALL, "UnInhibit 7", INHIBIT_CALL, "UnInhibit 8"}));
}

// With no owner for the name, the error comes from the bus daemon itself, so settling with the
// daemon is enough to have it handled.
TEST_F(IdleInhibitTest, WithoutAServiceNothingHappensAndReleaseIsHarmless) {
    inhibit.hold(client);
    bus.settle(client);  // the error answer has come back by now
    inhibit.release();
    EXPECT_FALSE(inhibit.holding());
    inhibit.release();
    inhibit.hold(nullptr);
    EXPECT_FALSE(inhibit.holding());
}

}  // namespace
