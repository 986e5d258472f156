// logind's inhibitors against a stand-in for logind on a private bus (no
// display): what is asked for, and that every descriptor given is closed at
// the release, also one that arrives after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux/bus_watch.h"
#include "linux/logind_inhibit.h"
#include "tests/support/login_standin.h"
#include "tests/unit/linux/bus_fixture.h"

namespace {

using linux_lock::LogindInhibit;
using linux_lock::LogindInhibitor;
using testing_support::Bus;

class LogindInhibitTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.up());
        client = bus.connect();
        login = bus.connect();
        ASSERT_TRUE(client && login);
        ASSERT_TRUE(Bus::own(login, linux_lock::LOGIN_NAME));
        standin = login_standin_new(
            login, 1000, [](const char* line, void* self) { static_cast<LogindInhibitTest*>(self)->said.emplace_back(line); },
            this);
    }
    void TearDown() override {
        login_standin_free(standin);
        g_clear_object(&client);
        g_clear_object(&login);
    }

    // Once this returns, the stand-in has handled every call the client
    // made, and the client has had the answers.
    void answered() {
        bool done = false;
        g_dbus_connection_call(
            client, g_dbus_connection_get_unique_name(login), "/", "org.freedesktop.DBus.Peer", "Ping", nullptr,
            nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer flag) {
                if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr))
                    g_variant_unref(reply);
                *static_cast<bool*>(flag) = true;
            },
            &done);
        ASSERT_TRUE(Bus::run_until([&] { return done; }));
        Bus::settle(client);
    }
    bool all_closed() {
        return Bus::run_until([&] { return login_standin_open(standin) == 0; });
    }

    Bus bus;
    GDBusConnection* client = nullptr;
    GDBusConnection* login = nullptr;
    LoginStandin* standin = nullptr;
    std::vector<std::string> said;
};

TEST_F(LogindInhibitTest, TheLocksTwoInhibitorsAreHeldUntilReleased) {
    LogindInhibit inhibit;
    inhibit.hold(client);
    inhibit.hold(client);  // asks nothing more
    answered();
    EXPECT_EQ(login_standin_open(standin), 2u);
    EXPECT_EQ(said, (std::vector<std::string>{
                        "inhibit handle-power-key:handle-suspend-key:handle-hibernate-key Quorvelin block",
                        "inhibit sleep Quorvelin delay"}));
    inhibit.release();
    EXPECT_FALSE(inhibit.holding());
    ASSERT_TRUE(all_closed());
}

// Released before logind has answered (a sleep announced right after the
// lock): the descriptor is closed as soon as it arrives.
TEST_F(LogindInhibitTest, AReleaseBeforeTheAnswerClosesTheDescriptorWhenItComes) {
    LogindInhibitor inhibitor;
    inhibitor.take(client, "sleep", "why", "delay");
    inhibitor.release();
    answered();
    // The stand-in may already have seen the close by the time the answer is in.
    ASSERT_TRUE(all_closed());
    EXPECT_EQ(said, (std::vector<std::string>{"inhibit sleep Quorvelin delay", "closed sleep Quorvelin delay"}));
}

TEST_F(LogindInhibitTest, HeldAgainAfterAReleaseAsksAgain) {
    LogindInhibitor inhibitor;
    inhibitor.take(client, "sleep", "why", "delay");
    answered();
    inhibitor.release();
    ASSERT_TRUE(all_closed());
    inhibitor.take(client, "sleep", "why", "delay");
    answered();
    EXPECT_EQ(login_standin_open(standin), 1u);
    inhibitor.release();
    ASSERT_TRUE(all_closed());
    EXPECT_EQ(said.size(), 4u);
}

TEST_F(LogindInhibitTest, NoBusOrARefusalHoldsNothingAndReleaseIsHarmless) {
    LogindInhibitor inhibitor;
    inhibitor.take(nullptr, "sleep", "why", "delay");
    EXPECT_FALSE(inhibitor.holding());
    login_standin_refuse(standin, TRUE);
    inhibitor.take(client, "sleep", "why", "delay");
    answered();
    EXPECT_EQ(login_standin_open(standin), 0u);
    inhibitor.release();
    inhibitor.release();
    EXPECT_FALSE(inhibitor.holding());
}

}  // namespace
