// A file built on Apple that decodes the page with Brotli, a library the Mac
// does not have; corrected, it reads the page's files as they are stored.
#ifndef QUORVELIN_FAULT_FIXED
#include <brotli/decode.h>
#endif
#include "shell/assets.h"

std::optional<std::string> body_of(const shell::EmbeddedFile& file) { return shell::file_body(file); }
