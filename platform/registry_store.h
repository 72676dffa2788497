// The registry as a file-backed store: one text file per root key in one
// folder, replaced atomically on every change. Key and value names compare
// without regard to case and keep the case they were created with. All
// values are text.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

namespace kst {

enum class RegRoot { None, ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

// The root a request names: the first of the five root names that the text
// contains decides; a text containing none names no key.
RegRoot registry_root(const std::string &root);

// The store's folder: $KESTUN_REGISTRY_DIR, else /var/lib/kestun/registry.
std::string registry_dir();
// The file of a root ("HKEY_LOCAL_MACHINE.reg"; the current user's root
// is kept per user id). Empty for RegRoot::None.
std::string registry_file(RegRoot root);

// A store file that cannot be read as one: the message names the file,
// the line and what is wrong with it.
struct RegistryDamaged : std::runtime_error {
    explicit RegistryDamaged(const std::string &m) : std::runtime_error(m) {}
};

// Paths use "\" between key names; empty names between separators are
// skipped. An empty value name is the key's default value.
//
// Reads give false when the key or value is not there. Writes do nothing
// for RegRoot::None and report other failures (no permission, full disk)
// by their false result. All four throw RegistryDamaged for a damaged file,
// which is then left as it is.
bool registry_get(RegRoot root, const std::string &path, const std::string &name, std::string *value);
bool registry_enum(RegRoot root, const std::string &path, std::vector<std::string> *subkeys);
bool registry_set(RegRoot root, const std::string &path, const std::string &name, const std::string &value);
// With a name: deletes that value of the key. Without: deletes the key
// itself (with its values), which is refused when it has subkeys.
bool registry_delete(RegRoot root, const std::string &path, const std::string &name);

// Case folding used for names (exposed for tests): ASCII, Latin-1,
// Greek and Cyrillic capitals become small letters; the rest is kept.
std::string registry_fold(const std::string &utf8);

} // namespace kst
