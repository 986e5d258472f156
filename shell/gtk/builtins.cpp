// The built-in operations that are not about the window itself.
#include "shell/bridge_protocol.h"
#include "shell/gtk/shell.h"

namespace shell::gtk {
namespace {

std::variant<std::string, std::string> event_arg(const Json& args, std::string_view op) {
    auto it = args.find("event");
    if (it == args.end() || !it->is_string() || !is_valid_event_name(it->get_ref<const std::string&>()))
        return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                      "invalid args `event` for " + std::string(op) +
                                                          ": expected an event name");
    return std::variant<std::string, std::string>(std::in_place_index<0>, it->get<std::string>());
}

}  // namespace

std::variant<Json, std::string> Shell::perform_builtin(Window& window, std::string_view op, const Json& args) {
    if (op.starts_with("event:")) {
        auto name = event_arg(args, op);
        if (name.index() == 1) return std::get<1>(name);
        const std::string& event = std::get<0>(name);
        if (op == "event:listen") return Json(next_listener_.fetch_add(1));
        if (op == "event:unlisten") {
            auto id = args.find("id");
            if (id == args.end() || !id->is_number_integer())
                return std::string("invalid args `id` for event:unlisten: expected an integer");
            return Json(nullptr);
        }
        if (op == "event:emit" || op == "event:emit_to") {
            auto payload = args.find("payload");
            emit(event, payload == args.end() ? "null" : payload->dump());
            return Json(nullptr);
        }
    }
    const Identity& id = definition_.identity;
    if (op == "app:version") return Json(id.version);
    if (op == "app:name") return Json(id.product_name);
    if (op == "app:identifier") return Json(id.identifier);
    if (op == "app:shell_version")
        return Json(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                    "." + std::to_string(webkit_get_micro_version()));
    if (op == "webview:list") {
        Json labels = Json::array();
        for (auto& w : windows_) labels.push_back(w->label());
        return labels;
    }
    if (op == "webview:size") {
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(window.view()), &a);
        return Json{{"width", a.width}, {"height", a.height}};
    }
    if (op == "webview:position") {
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(window.view()), &a);
        return Json{{"x", a.x}, {"y", a.y}};
    }
    if (op == "window:list") {
        Json labels = Json::array();
        for (auto& w : windows_) labels.push_back(w->label());
        return labels;
    }
    return window.perform(op, args);
}

}  // namespace shell::gtk
