// std::filesystem in a file built on Apple: the Mac's C++ library has it from
// macOS 10.15 only, and the Intel build runs on 10.13. Corrected, the file is
// looked for with stat(2).
#include <string>
#ifdef QUORVELIN_FAULT_FIXED
#include <sys/stat.h>
#else
#include <filesystem>
#endif

bool settings_file_exists(const std::string& path) {
#ifdef QUORVELIN_FAULT_FIXED
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
#else
    return std::filesystem::is_regular_file(path);
#endif
}
