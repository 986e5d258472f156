/*
 * Checks the application definition twice: built through the thread helper and built directly. The
 * builder lambda runs on the helper's thread and records that thread's stack size and identity
 * into the test's locals, which are compared once the call has returned the definition. A builder
 * that throws is run in a death test, since it ends the process.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "app/definition.h"
#include "app/startup.h"

namespace {

// The calling thread's stack size, by each system's own query.
std::size_t own_stack_size() {
#if defined(__APPLE__)
    return pthread_get_stacksize_np(pthread_self());
#else
    size_t stack = 0;
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    // pthread_getattr_np fills the attributes with storage of their own, so they are destroyed
    // once the size is copied out.
    pthread_attr_destroy(&attributes);
    return stack;
#endif
}

TEST(DefinitionThread, BuildsOnAThreadWithAnEightMebibyteStack) {
    size_t stack = 0;
    pthread_t builder{};
    shell::Definition d = app::build_definition_on_thread([&] {
        stack = own_stack_size();
        builder = pthread_self();
        return app::make_definition();
    });
    EXPECT_EQ(stack, 8u * 1024 * 1024);
    EXPECT_FALSE(pthread_equal(builder, pthread_self()));
    ASSERT_EQ(d.windows.size(), 1u);
    EXPECT_EQ(d.identity.version, "1.0.1");
}

TEST(DefinitionThreadDeathTest, AFailureThereEndsTheProcessWith101) {
    // The explicit return type is needed: a body that only throws would otherwise deduce void, not
    // a definition.
    EXPECT_EXIT(app::build_definition_on_thread([]() -> shell::Definition { throw std::runtime_error("boom"); }),
                testing::ExitedWithCode(101), "generated application definition panicked during creation");
}

TEST(Definition, DescribesTheMainWindow) {
    shell::Definition d = app::make_definition();
    EXPECT_EQ(d.identity.product_name, "Quorvelin");
    // Stops the test here unless there is exactly one window, so windows[0] below is never read
    // from an empty list.
    ASSERT_EQ(d.windows.size(), 1u);
    const auto& w = d.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Quorvelin");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.width, 400);
    EXPECT_EQ(w.height, 460);
    EXPECT_FALSE(w.resizable);
    EXPECT_TRUE(w.centered && w.visible && w.focused && w.decorated);
    EXPECT_EQ(d.files.size(), 4u);
    EXPECT_EQ(d.icon.rgba.size(), 4096u);
}

}  // namespace
