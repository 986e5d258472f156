#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "shell/gtk/desktop.h"

namespace shell::gtk {
namespace {

constexpr int kClaimTries = 100;  // 50 ms apart: how long a launch waits for a starting instance
constexpr guint kReplySeconds = 5;
constexpr size_t kMaxStartupId = 256;
constexpr std::string_view kRequest = "present";
constexpr std::string_view kReply = "ok\n";

// The first instance's, for the life of the process.
GSocket* LISTENING = nullptr;
GSocketService* SERVICE = nullptr;
std::string CLAIMED;  // the lock's and the socket's path without its ending, once claimed

void warn(const char* what, const GError* error) {
    std::fprintf(stderr, "Quorvelin: %s: %s\n", what, error ? error->message : g_strerror(errno));
}

// The display this launch will use, fit for a file name: an instance on
// another display (another seat, a virtual screen) is another instance.
std::string display_key() {
    std::string key;
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = g_getenv(name);
        key += '-';
        for (const char* c = value ? value : ""; *c; ++c) key += g_ascii_isalnum(*c) || *c == '.' ? *c : '_';
    }
    if (key.size() <= 64) return key;
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, key.c_str(), -1);
    key = "-" + std::string(digest, 16);
    g_free(digest);
    return key;
}

// A startup notification id (X11) or activation token (Wayland): printable,
// without spaces, of sane length; anything else is not passed on.
bool valid_startup_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxStartupId) return false;
    for (char c : id)
        if (c <= ' ' || c > '~') return false;
    return true;
}

// What the launcher gave this launch to hand to the window it brings up.
std::string launch_startup_id() {
    for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
        const char* value = g_getenv(name);
        if (value && valid_startup_id(value)) return value;
    }
    return {};
}

GSocket* listen_at(const std::string& path) {
    // Whatever is left there belongs to an instance that has ended: the lock
    // held now says that no other one runs.
    unlink(path.c_str());
    GError* error = nullptr;
    GSocket* socket = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &error);
    GSocketAddress* address = g_unix_socket_address_new(path.c_str());
    const bool ok = socket && g_socket_bind(socket, address, FALSE, &error) && g_socket_listen(socket, &error);
    g_object_unref(address);
    if (ok) return socket;
    warn("later launches cannot reach this one", error);
    g_clear_error(&error);
    g_clear_object(&socket);
    return nullptr;
}

GSocketConnection* connect_to(const std::string& path) {
    GSocketClient* client = g_socket_client_new();
    GSocketAddress* address = g_unix_socket_address_new(path.c_str());
    GSocketConnection* connection =
        g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
    g_object_unref(address);
    g_object_unref(client);
    return connection;
}

// A later launch's side: one request line, one reply line.
bool hand_over(GSocketConnection* connection) {
    g_socket_set_timeout(g_socket_connection_get_socket(connection), kReplySeconds);
    std::string request(kRequest);
    if (std::string id = launch_startup_id(); !id.empty()) request += " " + id;
    request += "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    if (!g_output_stream_write_all(out, request.data(), request.size(), nullptr, nullptr, nullptr)) return false;
    char reply[kReply.size()];
    gsize got = 0;
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    return g_input_stream_read_all(in, reply, sizeof reply, &got, nullptr, nullptr) &&
           std::string_view(reply, got) == kReply;
}

void on_request(GObject* source, GAsyncResult* result, gpointer) {
    GDataInputStream* lines = G_DATA_INPUT_STREAM(source);
    auto* connection = G_IO_STREAM(g_object_get_data(source, "connection"));
    gchar* line = g_data_input_stream_read_line_finish(lines, result, nullptr, nullptr);
    std::string_view text = line ? line : "";
    if (text == kRequest || (text.substr(0, kRequest.size()) == kRequest && text[kRequest.size()] == ' ')) {
        std::string_view id = text.substr(std::min(text.size(), kRequest.size() + 1));
        present_windows(valid_startup_id(id) ? std::string(id).c_str() : nullptr);
        g_output_stream_write_all(g_io_stream_get_output_stream(connection), kReply.data(), kReply.size(), nullptr,
                                  nullptr, nullptr);
    }
    g_free(line);
    g_io_stream_close(connection, nullptr, nullptr);
    g_object_unref(lines);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
    GDataInputStream* lines = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
    g_object_set_data_full(G_OBJECT(lines), "connection", g_object_ref(connection), g_object_unref);
    g_data_input_stream_read_line_async(lines, G_PRIORITY_DEFAULT, nullptr, on_request, nullptr);
    return TRUE;
}

// True when `lock` is still the file at `path`: an instance that quits
// removes its lock file while it holds the lock, and a launch that opened
// the file before then gets a lock on a file that no one else will look at.
bool still_named(int lock, const std::string& path) {
    struct stat held, named;
    return fstat(lock, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

Launch claim_instance(const std::string& identifier) {
    gchar* dir = g_build_filename(g_get_user_runtime_dir(), identifier.c_str(), nullptr);
    g_mkdir_with_parents(dir, 0700);
    const std::string base = std::string(dir) + "/instance" + display_key();
    g_free(dir);
    const std::string lock_path = base + ".lock";

    // A first instance that is just starting holds the lock a moment before
    // it listens; one that has just ended has let go of it.
    for (int tries = 0;; ++tries) {
        // Closed on exec, so that no helper process keeps the lock past us.
        const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock < 0) {
            warn("cannot tell whether another instance runs", nullptr);
            return Launch::First;
        }
        if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
            if (!still_named(lock, lock_path)) {
                close(lock);  // the file of an instance that has quit since: the next one is looked at
                continue;
            }
            CLAIMED = base;
            LISTENING = listen_at(base + ".socket");
            return Launch::First;  // the descriptor stays open, and the lock held, until the process ends
        }
        if (GSocketConnection* connection = connect_to(base + ".socket")) {
            close(lock);
            const bool answered = hand_over(connection);
            g_object_unref(connection);
            return answered ? Launch::HandedOver : Launch::Unanswered;
        }
        close(lock);
        if (tries == kClaimTries) return Launch::Unanswered;
        g_usleep(50 * 1000);
    }
}

void serve_later_launches() {
    if (!LISTENING || SERVICE) return;
    SERVICE = g_socket_service_new();
    GError* error = nullptr;
    if (!g_socket_listener_add_socket(G_SOCKET_LISTENER(SERVICE), LISTENING, nullptr, &error)) {
        warn("later launches cannot reach this one", error);
        g_clear_error(&error);
        return;
    }
    g_signal_connect(SERVICE, "incoming", G_CALLBACK(on_incoming), nullptr);
    g_socket_service_start(SERVICE);
}

void withdraw_instance() {
    if (CLAIMED.empty()) return;
    if (SERVICE) {
        g_socket_service_stop(SERVICE);
        g_socket_listener_close(G_SOCKET_LISTENER(SERVICE));
        g_clear_object(&SERVICE);
    }
    if (LISTENING) {
        g_socket_close(LISTENING, nullptr);
        g_clear_object(&LISTENING);
    }
    // The socket first, while the lock says that this is the instance: a
    // launch that takes the lock once its file is gone binds a socket of its
    // own at the same path, which must not be the one removed.
    unlink((CLAIMED + ".socket").c_str());
    unlink((CLAIMED + ".lock").c_str());
    CLAIMED.clear();
}

}  // namespace shell::gtk
