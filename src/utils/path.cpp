/*
 * Cuts a path before its last separator of either kind: "a/b\c" gives "a/b", and "/x" gives an
 * empty string.
 */
#include "path.h"

std::string basedir(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t backslash = path.rfind('\\');
    size_t at;
    if (slash == std::string::npos) {
        at = backslash;
    } else if (backslash == std::string::npos) {
        at = slash;
    } else {
        at = slash > backslash ? slash : backslash;
    }
    return at == std::string::npos ? std::string() : path.substr(0, at);
}
