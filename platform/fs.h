// File-system helpers of the platform layer.
#pragma once
#include <string>
#include <vector>

namespace kst {

// Scripts may separate folders with "/" or "\"; Linux wants "/".
std::string native_path(const std::string &path);

struct DirEntry {
    std::string name;
    bool dir;
};
// Entries of the folder part of `pattern` whose names match its last part
// (wild cards * and ?; "*.*" matches every name, "." and ".." included).
std::vector<DirEntry> list_dir(const std::string &pattern);

// Absolute path of the running executable.
std::string executable_path();

} // namespace kst
