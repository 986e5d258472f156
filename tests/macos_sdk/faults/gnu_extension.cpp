// One of glibc's GNU extensions in a file built on Apple: strchrnul is not in
// the Mac's C library (nor on any hand-written list: the refused names come
// from glibc's own headers). Corrected, strchr and the string's end.
#include <cstring>

const char* field_end(const char* text, char separator) {
#ifdef QUORVELIN_FAULT_FIXED
    const char* at = std::strchr(text, separator);
    return at ? at : text + std::strlen(text);
#else
    return strchrnul(text, separator);
#endif
}
