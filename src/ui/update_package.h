#pragma once

#include "ui/updater_status.h"

#include <cstddef>
#include <cstdint>
#include <string>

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

// Puts a package, whose bytes the caller has verified, in place in directory (the program's
// own): the entry named programName becomes that file, every other entry the file of its name
// there; each keeps the permission bits of the file it replaces (a new program gets 0700, a new
// file 0600). All entries are first written beside their targets under temporary names, then
// renamed over them, the program last, so on any failure the old program stays as it was; the
// replaced program is kept as programName ".old". Entries that are directories, refused names, the
// ".old" name, of size 0, in a missing directory or that cannot be extracted are skipped with a
// log line.
// Returns UpdateInstalled; PackageInvalid when the bytes are no readable archive, the program entry
// is missing or cannot be extracted, or a bound is exceeded; PackageEntryNotAFile when an entry is
// a symbolic link, a device, a pipe or a socket, or the program entry a folder (nothing written in
// these cases); or
// ProgramWriteFailed when a file cannot be written or renamed (the program untouched, temporary
// files removed). Runs on the calling thread; blocking file work.
EUpdaterStatus InstallUpdatePackage(const uint8_t* data, size_t size, const std::string& directory,
                                    const std::string& programName);
