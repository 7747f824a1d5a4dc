#pragma once

#include "ui/updater/update_entries.h"
#include "ui/updater/update_swap.h"
#include "ui/updater/updater_status.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Puts a package, whose bytes the caller has verified, in place in directory (the program's
// own): the entry named programName becomes that file, every other entry the file of its name
// there; each keeps the permission bits of the file it replaces (a new program gets 0700, a new
// file 0600). The package goes in whole or not at all: every name is checked against the folder's
// limits before any byte is written, then every entry is written beside its target under a
// temporary name and flushed, then UpdateSwap (update_swap.h) puts them in place, the program
// last, and on any failure puts every old file back; the replaced program is kept as programName
// ".old". An installation a killed process left part-way is put right first
// (RepairInterruptedUpdate); while another one runs, none starts. Entries that are directories,
// refused names, the ".old" name, names of the installation's own files, of size 0, in a missing
// directory or one reached through a link (or on another file system), or a second entry of one
// file are skipped with a log line. Returns UpdateInstalled; PackageInvalid when the bytes are no
// readable archive, the program entry is missing or cannot be extracted, or a bound is exceeded;
// PackageEntryNotAFile when an entry is a symbolic link, a device, a pipe, a socket or of no known
// type, or the program entry a folder (nothing written in these cases); PackageEntryUnreadable
// when another entry cannot be extracted (nothing put in place, the files written so far removed);
// or ProgramWriteFailed when a name or path is longer than the folder takes (nothing written),
// another installation runs, or a file cannot be written or put in place (every old file back and
// the temporary files removed, or what could not be put back left for the next start to finish).
// Runs on the calling thread; blocking file work. The gate (update_swap.h) is the tests' only.
EUpdaterStatus InstallUpdatePackage(const uint8_t* data, size_t size, const std::string& directory,
                                    const std::string& programName, const UpdateStepGate& gate = {});
