/*
 * Starts the program in a fixed order: the platform is prepared, the handlers are registered, the
 * definition is built on a temporary thread, and then the application is built and run. The
 * handlers hold their own copies of the Platform. A definition or application that cannot be built
 * ends the process through panic.
 */
#include "app/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/commands.h"
#include "app/definition.h"
#include "app/menu.h"
#include "app/opener.h"
#include "diag/key_stream.h"
#include "shell/builder.h"

namespace app {
namespace {

// The panic text for a failed pthread_create repeats this size, so change both together.
constexpr size_t kDefinitionStack = 8 * 1024 * 1024;

struct DefinitionJob {
    const std::function<shell::Definition()>* make;
    std::optional<shell::Definition> result;
};

void* build_definition(void* data) {
    auto* job = static_cast<DefinitionJob*>(data);
#ifdef __APPLE__
    // This form names only the calling thread, so the call has to be made from inside it.
    pthread_setname_np("app-definition");
#else
    pthread_setname_np(pthread_self(), "app-definition");
#endif
    try {
        job->result = (*job->make)();
    } catch (...) {
        // An exception leaving a thread's start function would terminate the process; an empty
        // result reports the failure to the joining thread instead.
        job->result.reset();
    }
    return nullptr;
}

}  // namespace

void panic(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    // Runs no destructors or exit handlers, so nothing is cleaned up on this path.
    std::_Exit(101);
}

shell::Definition build_definition_on_thread(const std::function<shell::Definition()>& make) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kDefinitionStack);
    DefinitionJob job{&make, std::nullopt};
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, build_definition, &job);
    pthread_attr_destroy(&attributes);
    if (failed) panic("unable to create thread with 8MiB stack");
    // The thread writes into job on this stack frame, so the join must come before result is read
    // or the function returns.
    pthread_join(thread, nullptr);
    if (!job.result) panic("the generated application definition panicked during creation");
    return std::move(*job.result);
}

std::string setup(const shell::AppHandle& app) {
    diag::init(app);
    return app.set_menu(build_menu());
}

int run() {
    const Platform platform = native_platform();
    // Must precede build_definition_on_thread, which creates a thread. The macOS platform leaves
    // prepare empty, and calling an empty std::function throws.
    if (platform.prepare) platform.prepare();
    shell::Builder builder;
    builder.invoke_handler(make_dispatcher(platform))
        .setup([platform](const shell::AppHandle& app) {
            if (platform.start) platform.start();
            return setup(app);
        })
        .on_menu_event([](const shell::AppHandle& app, std::string_view id) {
            handle_menu_event(app, id, open_url_internal);
        })
        .on_page_event([platform](const shell::AppHandle& app, shell::PageEvent event) {
            page_event_handler(platform, app, event);
        });
    shell::Definition definition = build_definition_on_thread(make_definition);
    std::string error;
    auto application = builder.build(std::move(definition), error);
    if (!application) panic("error while running the application: " + error);
    return application->run([platform](const shell::AppHandle& app, shell::RunEvent event) {
        run_event_handler(platform, app, event);
    });
}

}  // namespace app
