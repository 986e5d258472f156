// A bare WebKitGTK window showing Quorvelin's page: the yardstick the
// application's start-up and memory are measured against. It serves the same
// compiled-in files and gives the page a bridge that answers nothing natively.
// With --without-gl it draws without GL, the one setting that was found to
// pay for this page: the floor any WebKitGTK program reaches from its
// settings alone.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/assets.h"

namespace assets {
std::span<const shell::EmbeddedFile> embedded_files();
}

namespace {

constexpr const char* kBridge = R"(
window.__QUORVELIN__ = {
  invoke: async (command) => (command === "lock" ? "no_permission" : command === "is_diag_mode" ? false : null),
  event: { listen: async () => async () => {}, unlisten: async () => {}, emit: async () => {} },
  window: { setAlwaysOnTop: async () => {}, setSimpleFullscreen: async () => {}, setFullscreen: async () => {}, center: async () => {} },
  app: { getVersion: async () => "1.0.1", getName: async () => "Quorvelin" },
};)";

void serve(WebKitURISchemeRequest* request, gpointer) {
    const shell::EmbeddedFile* file = shell::find_file(assets::embedded_files(), webkit_uri_scheme_request_get_path(request));
    auto body = shell::file_body(*file);
    auto* owned = new std::string(std::move(*body));
    GInputStream* stream = g_memory_input_stream_new_from_data(owned->data(), gssize(owned->size()), nullptr);
    g_object_set_data_full(G_OBJECT(stream), "body", owned, [](gpointer p) { delete static_cast<std::string*>(p); });
    std::string type(file->content_type);
    webkit_uri_scheme_request_finish(request, stream, gint64(owned->size()), type.c_str());
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    gchar* data = g_build_filename(g_get_user_data_dir(), "bare-webview", nullptr);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data, nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    webkit_web_context_register_uri_scheme(context, "quorvelin", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "quorvelin");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quorvelin");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Quorvelin");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 460);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // The one setting that pays for this page in any WebKitGTK program: drawing without GL.
    if (argc > 1 && g_str_equal(argv[1], "--without-gl"))
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quorvelin://localhost/index.html");
    gtk_main();
    g_free(data);
    return 0;
}
