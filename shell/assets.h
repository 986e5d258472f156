// Serving the page's files from the table compiled into the program.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/definition.h"

namespace shell {

// Finds the file for a request path: an empty path means "/index.html"; then
// the path, path + ".html", path + "/index.html", and finally "/index.html".
// Null only when the table has no "/index.html" either.
const EmbeddedFile* find_file(std::span<const EmbeddedFile> files, std::string_view path);

// The file's bytes: `stored`, decoded when it is Brotli data; nothing when
// that data is damaged or this build has no Brotli decoder.
std::optional<std::string> file_body(const EmbeddedFile& file);

#if QUORVELIN_PAGE_BROTLI
// Decodes Brotli data; nothing when the data is not valid Brotli.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data);
#endif

}  // namespace shell
