#pragma once

#include <string>

// Files written under a temporary name beside their target and then renamed over it carry the
// writing process's id in their name ("<stem><marker><pid>-<tail>"), so one left behind by a
// process that was killed can be told from one still being written.

// The marker of TemporaryPathBeside's names.
constexpr const char* kSavingMarker = ".saving-";

// path ".saving-" pid "-" n, with n counting up within the process: a name no other writer of this
// process uses at the same time.
std::string TemporaryPathBeside(const std::string& path);

// Removes from the directory every regular file (not following links) of this user named
// "<stem><marker><pid>-<tail>", with pid a decimal process id and tail letters and digits, whose
// process is gone: one that is running (this one included) keeps its files. Each removal is logged;
// returns how many were removed. Blocking file work on the calling thread.
int RemoveStaleTemporaries(const std::string& directory, const std::string& marker);
