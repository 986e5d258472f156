/*
 * Lookup turns a request path into an entry of the embedded table by trying exact matches in a
 * fixed order, and the body step turns that entry into bytes, running the Brotli decoder where the
 * build has one. A caller looks the entry up first and passes it on only when it is not null.
 * Entries are handed out as pointers into the caller's table, so the table must outlive them.
 */
#include "shell/assets.h"

#if QUORVELIN_PAGE_BROTLI
#include <brotli/decode.h>
#endif

#include <memory>

namespace shell {
namespace {

const EmbeddedFile* exact(std::span<const EmbeddedFile> files, std::string_view path) {
    for (const auto& file : files)
        if (file.path == path) return &file;
    return nullptr;
}

}  // namespace

const EmbeddedFile* find_file(std::span<const EmbeddedFile> files, std::string_view path) {
    constexpr std::string_view index = "/index.html";
    if (path.empty()) return exact(files, index);
    if (auto* file = exact(files, path)) return file;
    std::string candidate(path);
    candidate += ".html";
    if (auto* file = exact(files, candidate)) return file;
    // Starts again from the path, or the second guess for "/docs" would be "/docs.html/index.html"
    // instead of "/docs/index.html".
    candidate.assign(path);
    candidate += index;
    if (auto* file = exact(files, candidate)) return file;
    return exact(files, index);
}

std::optional<std::string> file_body(const EmbeddedFile& file) {
    if (!file.brotli) return std::string(reinterpret_cast<const char*>(file.stored.data()), file.stored.size());
#if QUORVELIN_PAGE_BROTLI
    return brotli_decompress(file.stored);
#else
    return std::nullopt;
#endif
}

#if QUORVELIN_PAGE_BROTLI
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;

    std::string out;
    size_t available_in = data.size();
    const uint8_t* next_in = data.data();
    uint8_t buffer[16384];
    for (;;) {
        size_t available_out = sizeof buffer;
        uint8_t* next_out = buffer;
        auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                    &available_out, &next_out, nullptr);
        // Appended before the result is looked at, because the last bytes can arrive together with
        // SUCCESS.
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            if (available_in != 0) return std::nullopt;  // trailing garbage
            return out;
        }
        // The decoder has moved next_in and available_in forward, so the next round resumes there
        // and reuses the buffer.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // error, or input ended before the stream did
    }
}
#endif

}  // namespace shell
