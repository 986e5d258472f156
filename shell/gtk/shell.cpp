#include "shell/gtk/shell.h"

#include <cstdio>
#include <cstdlib>

#include "shell/assets.h"
#include "shell/bridge_protocol.h"
#include "shell/gtk/start_environment.h"
#include "shell/page_call.h"

namespace shell::gtk {
namespace {

bool is_own_uri(const char* uri) {
    return uri && g_str_has_prefix(uri, "quorvelin://");
}

// WebKit sets up EGL as it makes its context, to see whether frames can come
// over from the web process as DMA-BUFs. Under Mesa that loads the GL driver
// and LLVM into this process (some tens of MiB touched, and tens of
// milliseconds), which never draws with GL: the page draws with the CPU (see
// Window's draw_without_gl), and its frames come over in shared memory
// instead. So the context is made while glvnd sees no GL vendor. The web
// process starts later with the environment as it was: it cannot start
// without an EGL display of its own.
WebKitWebContext* make_context_without_gl(WebKitWebsiteDataManager* data) {
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    end_start_setting(StartSetting::ContextWithoutGl);
    return context;
}

}  // namespace

Shell::Shell(Definition definition, CommandHandler commands, SetupHook setup,
             std::vector<MenuEventHandler> menu_events, std::vector<PageEventHandler> page_events)
    : definition_(std::move(definition)),
      commands_(std::move(commands)),
      setup_(std::move(setup)),
      menu_events_(std::move(menu_events)),
      page_events_(std::move(page_events)),
      token_(new_bridge_token()) {
    // Local storage and the rest of the page's data live in the user's data
    // directory under the application identifier, so they outlast the process.
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), definition_.identity.identifier.c_str(), nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), definition_.identity.identifier.c_str(), nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    g_free(data_dir);
    g_free(cache_dir);
    context_ = make_context_without_gl(data);
    g_object_unref(data);

    webkit_web_context_register_uri_scheme(
        context_, kScheme,
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Shell*>(self)->serve(request); },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    const auto& rgba = definition_.icon.rgba;
    if (!rgba.empty() && rgba.size() == size_t(definition_.icon.width) * definition_.icon.height * 4) {
        GBytes* bytes = g_bytes_new_static(rgba.data(), rgba.size());
        GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, definition_.icon.width,
                                                    definition_.icon.height, definition_.icon.width * 4);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
        g_bytes_unref(bytes);
    }
}

Shell::~Shell() {
    windows_.clear();
    if (context_) g_object_unref(context_);
}

void Shell::serve(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const EmbeddedFile* file = find_file(definition_.files, path ? path : "");
    std::optional<std::string> body = file ? file_body(*file) : std::nullopt;
    if (!body) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file in the application");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* owned = new std::string(std::move(*body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
    std::string type(file->content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

WebKitUserContentManager* Shell::make_content_manager(Window& window) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    std::string source = bridge_source(token_, window.label());
    const char* allow[] = {"quorvelin://*/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    struct Ctx {
        Shell* shell;
        Window* window;
    };
    g_signal_connect_data(
        manager, "script-message-received::quorvelin",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
            auto* ctx = static_cast<Ctx*>(data);
            ctx->shell->on_message(*ctx->window, ctx->window->view(), webkit_javascript_result_get_js_value(result));
        }),
        new Ctx{this, &window}, [](gpointer data, GClosure*) { delete static_cast<Ctx*>(data); },
        GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler(manager, "quorvelin");
    return manager;
}

void Shell::on_message(Window& window, WebKitWebView* sender, JSCValue* value) {
    // Only the application's own page may use the bridge; anything else is
    // not answered and has no effect.
    if (!is_own_uri(webkit_web_view_get_uri(sender))) return;

    std::string text;  // anything else is refused as not well-formed
    if (jsc_value_is_string(value)) {
        gchar* string = jsc_value_to_string(value);
        if (string) text = string;
        g_free(string);
    }
    std::shared_ptr<Window> asker;
    for (auto& w : windows_)
        if (w.get() == &window) asker = w;
    std::weak_ptr<Window> weak_asker = asker;
    PageWindow page{asker,
                    [this, &window](std::string_view op, const Json& args) {
                        return perform_builtin(window, op, args);
                    },
                    [self = shared_from_this(), weak_asker](long long id, const std::string& reply) {
                        if (auto target = weak_asker.lock()) self->answer(*target, id, reply);
                    }};
    std::vector<std::string> labels;
    for (auto& w : windows_) labels.push_back(w->label());
    const std::string shell_version = std::to_string(webkit_get_major_version()) + "." +
                                      std::to_string(webkit_get_minor_version()) + "." +
                                      std::to_string(webkit_get_micro_version());
    PageContext context{&definition_, token_, &commands_, handle(), std::move(labels),
                        [this] { return next_listener_.fetch_add(1); }, shell_version};
    handle_page_message(text, context, page);
}

void Shell::answer(Window& window, long long id, const std::string& reply_json) {
    std::string script = reply_script(token_, id, reply_json);
    webkit_web_view_evaluate_javascript(window.view(), script.c_str(), gssize(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

bool Shell::emit(std::string_view event, std::string payload_json) {
    if (!is_valid_event_name(event) || check_json(payload_json) != JsonCheck::Ok) return false;
    std::string name(event);
    auto self = shared_from_this();
    return run_on_main_thread([self, name, payload = std::move(payload_json)] {
        std::string script = dispatch_script(self->token_, name, payload);
        for (auto& window : self->windows_)
            webkit_web_view_evaluate_javascript(window->view(), script.c_str(), gssize(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
    });
}

void Shell::page_event(PageEvent event) {
    AppHandle app = handle();
    for (auto& handler : page_events_) handler(app, event);
}

bool Shell::run_on_main_thread(std::function<void()> task) { return main_.run(std::move(task)); }

void Shell::quit() {
    main_.close();
    gtk_main_quit();
}

int Shell::run() {
    for (const auto& config : definition_.windows) {
        auto window = std::make_shared<Window>(*this, config);
        windows_.push_back(window);
        // The window comes up first, in the page's colour; its web view and
        // page follow at once.
        window->show();
        // The page's web process, which starts as the page is asked for, runs
        // JavaScriptCore without its JIT compilers: the page's script is a few
        // hundred lines run at a click or once a frame during the long press,
        // and that is about 3.5 MiB less.
        window->load(std::string(kScheme) + "://localhost/" + config.page);
        end_start_setting(StartSetting::WebProcessWithoutJit);
    }
    if (std::string error = setup_(handle()); !error.empty()) {
        std::fprintf(stderr, "error while running the application: setup failed: %s\n", error.c_str());
        std::fflush(stderr);
        std::_Exit(101);
    }
    gtk_main();
    main_.close();
    return 0;
}

}  // namespace shell::gtk
