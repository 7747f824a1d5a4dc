#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
