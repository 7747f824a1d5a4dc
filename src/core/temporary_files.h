#pragma once

#include <cstdint>
#include <string>

// Files written under a temporary name beside their target and then renamed over it carry the
// writing process's id in their name, so one left behind by a process that was killed can be told
// from one still being written. Only the exact names made here are ever removed, and only when
// they are old: a writer in another PID namespace, or on another host sharing the folder, may
// hold an id that is free here.

// The marker of TemporaryPathBeside's names.
constexpr const char* kSavingMarker = ".saving-";
// A temporary modified more recently than this stays, whatever its id says.
constexpr int64_t kStaleTemporarySeconds = 10 * 60;

// What follows "<prefix><pid>-" in a temporary's name.
enum class ETemporaryTail : int
{
    // TemporaryPathBeside's count: one to ten decimal digits.
    Count = 0,
    // mkostemp's six letters or digits.
    SixCharacters = 1,
};

// The process id in a name of exactly the form prefix, a decimal process id, "-" and the tail; 0
// when the name is not one.
long TemporaryNameOwner(const std::string& name, const std::string& prefix, ETemporaryTail tail);

// path ".saving-" pid "-" n, with n counting up within the process: a name no other writer of this
// process uses at the same time.
std::string TemporaryPathBeside(const std::string& path);

// Removes from the directory every regular file (not following links) owned by this process's
// user, named exactly prefix, a decimal process id, "-" and the tail, whose process is gone here
// and which was last modified more than kStaleTemporarySeconds ago. Each removal is logged;
// returns how many were removed. Blocking file work on the calling thread.
int RemoveStaleTemporaries(const std::string& directory, const std::string& prefix, ETemporaryTail tail);
// The stale temporaries TemporaryPathBeside made for this path (see RemoveStaleTemporaries): those
// of the same file only, never another file's.
int RemoveStaleTemporariesOf(const std::string& path);
