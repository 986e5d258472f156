// The simulated CoreFoundation values beyond creation: type ids, equality,
// mutable dictionaries, data and property lists, and the HID services'
// properties read back.
#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "tests/macos_standin/system.h"

using namespace standin::detail;
using standin::HidValue;

namespace {

// Type ids only need to differ from one another here.
enum : CFTypeID { string_type = 7, number_type = 22, array_type = 19, dictionary_type = 18, data_type = 20, other_type = 1 };

// Like the other helpers here, this expects the caller to hold s.mutex, which is not recursive.
// Null is returned after the fault, so callers check the result before they touch the entries.
StandinCFDictionary* dictionary_of(System& s, const void* dict) {
    auto* node = find_as<StandinCFDictionary>(s, dict);
    if (!node) fault(s, "not a dictionary");
    return node;
}

// Identity is tried first because it costs nothing; otherwise the contents are compared, so two
// separately created strings with the same text are one key. An object that has no snapshot
// matches only itself.
bool same_key(System& s, const void* a, const void* b) {
    if (a == b) return true;
    auto x = snapshot(s, a);
    auto y = snapshot(s, b);
    return x && y && *x == *y;
}

// The stand-in's own encoding of a property list: the program only ever hands
// the bytes back, as it would the real formats.
nlohmann::json encode(const HidValue& v) {
    switch (v.kind) {
    // The single letter tells decode which kind follows: the text ab becomes {"s":"ab"}.
    case HidValue::Kind::string: return {{"s", v.text}};
    // The number's type travels with its value, so a number read back has the type it was created
    // with.
    case HidValue::Kind::number: return {{"n", v.number}, {"t", v.number_type}};
    case HidValue::Kind::array: {
        nlohmann::json items = nlohmann::json::array();
        for (const HidValue& item : v.items) items.push_back(encode(item));
        return {{"a", items}};
    }
    case HidValue::Kind::dictionary: {
        // Entries are written as an array of [key, value] pairs rather than as a JSON object,
        // which keeps their order; a JSON object here would sort them by key.
        nlohmann::json entries = nlohmann::json::array();
        for (const auto& [key, item] : v.entries) entries.push_back({key, encode(item)});
        return {{"d", entries}};
    }
    // Gives JSON null. decode accepts only objects, so it refuses this value and with it any
    // container that holds it.
    default: return nullptr;
    }
}

// Reverses encode by looking for its letter keys. An inner value that cannot be decoded makes the
// whole result empty, so no partly filled container comes back.
std::optional<HidValue> decode(const nlohmann::json& j) {
    // The kind is a placeholder that each successful branch overwrites.
    HidValue v{HidValue::Kind::other, {}, {}, 0, 0, {}};
    if (!j.is_object()) return std::nullopt;
    if (j.contains("s")) {
        v.kind = HidValue::Kind::string;
        v.text = j.at("s").get<std::string>();
    } else if (j.contains("n")) {
        v.kind = HidValue::Kind::number;
        v.number = j.at("n").get<std::int64_t>();
        v.number_type = j.at("t").get<CFNumberType>();
    } else if (j.contains("a")) {
        v.kind = HidValue::Kind::array;
        for (const auto& item : j.at("a")) {
            auto inner = decode(item);
            if (!inner) return std::nullopt;
            v.items.push_back(*inner);
        }
    } else if (j.contains("d")) {
        v.kind = HidValue::Kind::dictionary;
        for (const auto& entry : j.at("d")) {
            // Position 1 is the value and position 0 the key, as encode pushed them.
            auto inner = decode(entry.at(1));
            if (!inner) return std::nullopt;
            v.entries.emplace_back(entry.at(0).get<std::string>(), *inner);
        }
    } else {
        return std::nullopt;
    }
    return v;
}

// The pointer goes into s.services, so it is used only while the caller still holds the lock.
const ServiceState* service_of(System& s, const void* service) {
    auto* node = find_as<StandinIOHIDServiceClient>(s, service);
    if (!node) {
        fault(s, "an unknown HID service");
        return nullptr;
    }
    return &s.services[static_cast<std::size_t>(node->index)];
}

}  // namespace

namespace standin::detail {

// Builds a new object tree from a plain value, children before their container. mutable_containers
// is passed down through every level but changes dictionaries only; arrays carry no such flag
// here.
const void* materialize(System& s, const HidValue& value, bool mutable_containers) {
    switch (value.kind) {
    case HidValue::Kind::string: {
        auto str = std::make_unique<StandinCFString>();
        str->text = value.text;
        return make(s, std::move(str));
    }
    case HidValue::Kind::number: {
        auto number = std::make_unique<StandinCFNumber>();
        number->type = value.number_type;
        number->value = value.number;
        return make(s, std::move(number));
    }
    case HidValue::Kind::array: {
        auto array = std::make_unique<StandinCFArray>();
        // The new child goes in without a retain, unlike in CFDictionarySetValue: it was made for
        // this container alone, which takes over the reference it was created with.
        for (const HidValue& item : value.items) array->items.push_back(materialize(s, item, mutable_containers));
        return make(s, std::move(array));
    }
    case HidValue::Kind::dictionary: {
        auto dict = std::make_unique<StandinCFDictionary>();
        dict->is_mutable = mutable_containers;
        for (const auto& [key, item] : value.entries) {
            // The key fills the last field, the text, which is the one the string case reads.
            HidValue name{HidValue::Kind::string, {}, {}, 0, 0, key};
            dict->entries.emplace_back(materialize(s, name), materialize(s, item, mutable_containers));
        }
        return make(s, std::move(dict));
    }
    default: return nullptr;
    }
}

}  // namespace standin::detail

namespace standin {

// Adds the property or replaces it. Copies handed out earlier do not change, since each
// IOHIDServiceClientCopyProperty builds its own object. An index out of range throws from at(); -1
// becomes a huge unsigned value and throws as well.
void set_hid_property(int service, const std::string& key, const HidValue& value) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    sys().services.at(static_cast<std::size_t>(service)).properties[key] = value;
}

// Only marks the service. Its entry stays in place, because service nodes find their state by
// index and removing one would shift those after it.
void unplug_hid_service(int service) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    sys().services.at(static_cast<std::size_t>(service)).gone = true;
}

}  // namespace standin

extern "C" {

CFTypeID CFGetTypeID(CFTypeRef cf) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The type is found from the node's dynamic class. A known object of a class not listed below,
    // such as a HID service, also gives other_type, but without a fault.
    Node* node = find(s, cf);
    if (!node) {
        fault(s, "CFGetTypeID of an unknown object");
        return other_type;
    }
    if (dynamic_cast<StandinCFString*>(node)) return string_type;
    if (dynamic_cast<StandinCFNumber*>(node)) return number_type;
    if (dynamic_cast<StandinCFArray*>(node)) return array_type;
    if (dynamic_cast<StandinCFDictionary*>(node)) return dictionary_type;
    if (dynamic_cast<StandinCFData*>(node)) return data_type;
    return other_type;
}

CFTypeID CFDictionaryGetTypeID(void) { return dictionary_type; }

// Apple's documentation of CFEqual: equality is decided by the type's own
// rules (same text, same value, equal members), not by identity.
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto a = snapshot(s, cf1);
    auto b = snapshot(s, cf2);
    // There is no shortcut for identical pointers, so an unknown object compared even with itself
    // is a fault and gives false.
    if (!a || !b) fault(s, "CFEqual with an unknown object");
    return a && b && *a == *b;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* n = find_as<StandinCFNumber>(s, number);
    // Only 64-bit reads are accepted, whatever type the number was created with. On failure
    // valuePtr is left unwritten.
    if (!n || theType != kCFNumberSInt64Type) {
        fault(s, "CFNumberGetValue with a bad argument");
        return false;
    }
    std::memcpy(valuePtr, &n->value, sizeof n->value);
    return true;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The callbacks are compared by address. They matter because CFDictionarySetValue always
    // retains and releases, which is right only for a dictionary created with these two.
    if (keyCallBacks != &kCFTypeDictionaryKeyCallBacks || valueCallBacks != &kCFTypeDictionaryValueCallBacks)
        fault(s, "dictionary without the CF type callbacks");
    auto dict = std::make_unique<StandinCFDictionary>();
    dict->is_mutable = true;
    return make(s, std::move(dict));
}

// With the CF type callbacks the dictionary retains what it is given and
// releases a value it replaces (Apple's documentation of CFDictionarySetValue).
void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* dict = dictionary_of(s, theDict);
    if (!dict) return;
    if (!dict->is_mutable) return fault(s, "CFDictionarySetValue on an immutable dictionary");
    // The new value is retained before the old one is released. If both are the same object with a
    // count of 1, it goes to 2 and back to 1; the other order would let it reach 0 while still in
    // use.
    retain(s, value);
    for (auto& [k, v] : dict->entries)
        if (same_key(s, k, key)) {
            // On a replacement the stored key stays and the key passed in is not retained; only a
            // new entry retains its key.
            release(s, std::exchange(v, value));
            return;
        }
    retain(s, key);
    dict->entries.emplace_back(key, value);
}

// The result is borrowed: nothing is retained, so the caller must not release it and it lasts only
// as long as the dictionary holds it. Null stands both for a missing key and for something that is
// not a dictionary.
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* dict = dictionary_of(s, theDict);
    if (!dict) return nullptr;
    for (const auto& [k, v] : dict->entries)
        if (same_key(s, k, key)) return v;
    return nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* dict = dictionary_of(s, theDict);
    return dict ? static_cast<CFIndex>(dict->entries.size()) : 0;
}

CFDataRef CFDataCreate(CFAllocatorRef, const std::uint8_t* bytes, CFIndex length) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto data = std::make_unique<StandinCFData>();
    // The bytes are copied, so the caller may reuse its buffer at once.
    data->bytes.assign(bytes, bytes + length);
    return make(s, std::move(data));
}

// The pointer leads into the data object's own buffer and outlives the lock, so the caller has to
// keep a reference to the object while reading.
const std::uint8_t* CFDataGetBytePtr(CFDataRef theData) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    auto* data = find_as<StandinCFData>(sys(), theData);
    return data ? data->bytes.data() : nullptr;
}

CFIndex CFDataGetLength(CFDataRef theData) {
    std::lock_guard<std::mutex> lock(sys().mutex);
    auto* data = find_as<StandinCFData>(sys(), theData);
    return data ? static_cast<CFIndex>(data->bytes.size()) : 0;
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList, CFPropertyListFormat format,
                                   CFOptionFlags options, CFErrorRef* error) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (error) *error = nullptr;
    // The format is checked but does not shape the output: both formats give the same bytes.
    if (format != kCFPropertyListBinaryFormat_v1_0 && format != kCFPropertyListXMLFormat_v1_0)
        fault(s, "property list in an unknown format");
    if (options != 0) fault(s, "CFPropertyListCreateData takes no options");
    auto value = snapshot(s, propertyList);
    // Null is the only sign of failure, as error is cleared above and not set again.
    if (!value || value->kind == HidValue::Kind::other) return nullptr;
    // The string ab, for example, becomes the 10 bytes of {"s":"ab"}.
    const std::string text = encode(*value).dump();
    auto data = std::make_unique<StandinCFData>();
    data->bytes.assign(text.begin(), text.end());
    return make(s, std::move(data));
}

// Data that is not a property list gives NULL (Apple's documentation of
// CFPropertyListCreateWithData).
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags options,
                                               CFPropertyListFormat* format, CFErrorRef* error) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (error) *error = nullptr;
    auto* bytes = find_as<StandinCFData>(s, data);
    if (!bytes) {
        fault(s, "CFPropertyListCreateWithData of an unknown object");
        return nullptr;
    }
    // The final false turns off exceptions: malformed bytes give a discarded value, which becomes
    // a null result below.
    const auto parsed = nlohmann::json::parse(bytes->bytes.begin(), bytes->bytes.end(), nullptr, false);
    auto value = parsed.is_discarded() ? std::nullopt : decode(parsed);
    if (!value) return nullptr;
    // Written only on success. The encoding does not record which format was asked for, so binary
    // is reported for both.
    if (format) *format = kCFPropertyListBinaryFormat_v1_0;
    // Any option other than immutable gives mutable dictionaries at every level.
    return materialize(s, *value, options != kCFPropertyListImmutable);
}

// A copy the caller owns, or NULL when the service has no such property
// (Apple's documentation of IOHIDServiceClientCopyProperty).
CFTypeRef IOHIDServiceClientCopyProperty(IOHIDServiceClientRef service, CFStringRef key) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    const ServiceState* state = service_of(s, service);
    auto name = text_of(s, key);
    if (!state || !name) return nullptr;
    auto it = state->properties.find(*name);
    // Each call makes a separate object, which the caller has to release.
    return it == state->properties.end() ? nullptr : materialize(s, it->second);
}

// A Get: the service keeps the reference.
CFTypeRef IOHIDServiceClientGetRegistryID(IOHIDServiceClientRef service) {
    System& s = sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    const ServiceState* state = service_of(s, service);
    return state ? state->registry_id : nullptr;
}

}  // extern "C"
