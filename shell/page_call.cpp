/*
 * Takes a page's message through parsing, checking and dispatch to its reply. The text is parsed
 * against the context's token; a built-in must pass the grant check and is answered before the
 * call returns, while a command gets a Reply that can outlive it. Event, application and list
 * operations are performed here, and other built-ins go to the window's own `perform`.
 */
#include "shell/page_call.h"

#include <random>

#include "shell/bridge_protocol.h"
#include "shell/grant.h"

namespace shell {

std::string_view bridge_script_template();  // generated from bridge.js

namespace {

// `what` must not be empty, or the search would never end. It resumes after the inserted text, so
// a replacement that contains `what` is not expanded again.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Both alternatives are strings, so only the index tells them apart: 0 holds the event name, 1 the
// error message.
std::variant<std::string, std::string> event_arg(const Json& args, std::string_view op) {
    auto it = args.find("event");
    if (it == args.end() || !it->is_string() || !is_valid_event_name(it->get_ref<const std::string&>()))
        return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                      "invalid args `event` for " + std::string(op) +
                                                          ": expected an event name");
    return std::variant<std::string, std::string>(std::in_place_index<0>, it->get<std::string>());
}

// The built-in operations that are not about the sender's window.
BuiltinResult perform_builtin(const PageContext& context, const PageWindow& window, std::string_view op,
                              const Json& args) {
    // An event operation not matched below still needs a valid `event`, then falls through to the
    // window.
    if (op.starts_with("event:")) {
        auto name = event_arg(args, op);
        if (name.index() == 1) return std::get<1>(name);
        const std::string& event = std::get<0>(name);
        if (op == "event:listen") return Json(context.next_listener());
        if (op == "event:unlisten") {
            auto id = args.find("id");
            if (id == args.end() || !id->is_number_integer())
                return std::string("invalid args `id` for event:unlisten: expected an integer");
            return Json(nullptr);
        }
        if (op == "event:emit" || op == "event:emit_to") {
            auto payload = args.find("payload");
            context.app.emit_json(event, payload == args.end() ? "null" : payload->dump());
            return Json(nullptr);
        }
    }
    const Identity& id = context.definition->identity;
    // Wrapped in Json because a plain string in a BuiltinResult means an error.
    if (op == "app:version") return Json(id.version);
    if (op == "app:name") return Json(id.product_name);
    if (op == "app:identifier") return Json(id.identifier);
    if (op == "app:shell_version") return Json(context.shell_version);
    if (op == "webview:list" || op == "window:list") return Json(context.window_labels);
    return window.perform(op, args);
}

}  // namespace

std::string new_bridge_token() {
    std::random_device device;
    std::string token;
    static constexpr char hex[] = "0123456789abcdef";
    // The low four bits pick one digit: 43 & 15 is 11, giving 'b'.
    for (int i = 0; i < 32; ++i) token += hex[device() & 15];
    return token;
}

std::string bridge_source(std::string_view token, std::string_view label) {
    std::string source(bridge_script_template());
    // The token goes in first, so a label that contains "@TOKEN@" is left as it is.
    replace_all(source, "@TOKEN@", token);
    replace_all(source, "@LABEL@", label);
    return source;
}

void handle_page_message(std::string_view text, const PageContext& context, const PageWindow& window) {
    auto parsed = parse_bridge_message(text, context.token);
    if (auto* error = std::get_if<BridgeError>(&parsed)) {
        // Without an id there is no call to answer, so the message is dropped.
        if (error->id) window.answer(*error->id, reply_error(error->message));
        return;
    }
    auto& message = std::get<BridgeMessage>(parsed);
    const long long id = message.id;
    const std::string label = window.ref ? window.ref->label() : std::string();

    if (message.kind == BridgeMessage::Kind::Builtin) {
        if (!is_granted(*context.definition, label, message.name)) {
            window.answer(id, reply_error(refused_error(message.name)));
            return;
        }
        auto result = perform_builtin(context, window, message.name, message.args);
        if (auto* error = std::get_if<std::string>(&result))
            window.answer(id, reply_error(*error));
        else
            window.answer(id, reply_ok(std::get<Json>(result)));
        return;
    }

    // A command may be answered later and from another thread; the answer is
    // always delivered on the main thread, to the window that asked.
    Reply call_reply([app = context.app, answer = window.answer, id](bool ok, const Json& value) {
        // Runs on whichever thread answers, perhaps after this function has returned, so it uses
        // captured copies rather than `context` or `window`. A rejection's value must be a JSON
        // string.
        std::string reply = ok ? reply_ok(value) : reply_error(value.get<std::string>());
        app.run_on_main_thread([answer, id, reply] { answer(id, reply); });
    });
    CommandRequest request{message.name, std::move(message.args), context.app, window.ref, call_reply};
    bool handled = (*context.commands)(request);
    // A handler that answered yet returned false gets no second reply.
    if (!handled && !call_reply.answered()) call_reply.reject(not_found_error(message.name));
}

}  // namespace shell
