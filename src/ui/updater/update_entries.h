#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What the entries of an installation may be, as the package's check (update_package.h) and the
// swap that puts them in place (update_swap.h) both read it.

// Bounds of one release package, checked against the archive's directory before any entry is
// allocated or written.
constexpr uint64_t kUpdateEntryMaxBytes = uint64_t{256} << 20;
constexpr uint64_t kUpdateContentMaxBytes = uint64_t{512} << 20;
constexpr size_t kUpdateMaxEntries = 4096;

// A name that stays inside the directory it is written to: not empty, relative, "/" between
// components, none of them empty, "." or "..", and no backslash anywhere.
bool IsSafeUpdateEntryName(const std::string& name);

// What the names of an installation's temporary files begin with: "." programName "-update-", then
// the installing process's id, "-" and six letters or digits (see RemoveStaleTemporaries).
std::string UpdateStagingMarker(const std::string& programName);

// The folders an installation writes in, each opened by walking from the install folder one name
// at a time, following no link and crossing into no other file system, so that what is done by
// name in them stays inside the install folder whatever links or mounts lie in or around it. A
// folder is opened once and kept while this lives. Not copyable; one thread.
class UpdateFolders
{
public:
    UpdateFolders() = default;
    ~UpdateFolders();
    UpdateFolders(const UpdateFolders&) = delete;
    UpdateFolders& operator=(const UpdateFolders&) = delete;

    // Opens the install folder itself (by its path, links followed: it is the program's own); false
    // (errno set) when it is not a folder.
    bool Open(const std::string& directory);
    // The install folder's descriptor, or -1 before Open.
    int Root() const { return root; }
    // The descriptor of the folder holding target (a name relative to the install folder), or -1
    // (errno set: ELOOP, ENOTDIR, EXDEV or as the walk fails) when that is not a folder inside it.
    int Of(const std::string& target);

private:
    int root = -1;
    uint64_t device = 0;
    std::vector<std::pair<std::string, int>> opened; // by the folder's relative path
};

// The last component of a relative name: what the installation names in the target's folder.
std::string UpdateBaseName(const std::string& target);
