#pragma once

#include "ui/updater/update_entries.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Puts an installation's new files in place all together or not at all, and at the next start
// puts right what a killed installation left:
//
//     UpdateSwap swap(directory, programName);
//     if (!swap.Begin({"data.txt", "share/x.png", programName}))   // the program last
//         ...fail...
//     ...write each new file at swap.StagedPath(i), created exclusively, and flush it...
//     if (!swap.Commit())                                          // every old file is back
//         ...fail...
//     // at every start, before anything else:
//     RepairInterruptedUpdate(directory, programName);
//
// A journal ("." programName "-update-journal" in the install folder) names every file of the
// installation before any is made: first each target with its staged file; once they are
// written, each with its staged file's device and inode (by which the new file is known once it is
// in) and the name its old file is moved aside to. Staged and aside names are of the form "."
// programName "-update-" pid "-" and six letters or digits, in the target's folder; the program's
// old file keeps a second name instead, programName ".old", so the program's path never goes
// missing. Each journal is written under a temporary name, flushed and locked, then takes the
// journal's name (the second replacing the first, the first failing where a journal is), so a
// journal there is always whole; the lock is held while the installation runs. The swap goes file
// by file, the program last: the old file is moved aside, the new one takes the target's name and
// keeps its staged one too; the folders are flushed before the program goes in. On any failure it
// is undone (below). Once all are in, the moved-aside files (the program's ".old" stays) and the
// staged names are removed, then the journal.
//
// Every name is reached from the install folder by walking its folders one at a time, following
// no link and crossing into no other file system (UpdateFolders, update_entries.h): nothing is
// done outside the install folder, whatever its journal names.
//
// What an unlocked journal left by a killed process means follows from the names alone. Before
// the swap: the staged files are removed, then the journal. During it: when every target is its
// new file, the installation is finished as above; otherwise it is undone from the last file back:
// a target that is its new file (the file recorded, still under its staged name too) or is missing
// gets its old file back from the aside name, or is removed when it had none; an aside name that
// is a second name of the target is removed; any other target is left as it is; then the journal
// goes, then the staged files. Each step leaves names that the same rule reads the same, so a kill
// at any point is put right by the next start. A journal that does not read as the installation
// writes it, or names a file whose folder is not one inside the install folder, is left alone with
// every file it names.
//
// Blocking file work on the calling thread.

// The steps an installation and its repair take that change the folder's names.
enum class EUpdateStep : int
{
    Journal = 0,    // a journal takes the journal's name
    Stage = 1,      // a staged file is created (by the caller, which asks the gate)
    MoveAside = 2,  // an old file is moved aside (the program's linked to its ".old" name)
    PutInPlace = 3, // a new file takes its target's name (its staged name kept)
    PutBack = 4,    // an old file is renamed back to its name
    Remove = 5,     // a moved-aside, new, staged, stale ".old" or journal file is removed
    Flush = 6,      // a folder's names, or a journal's or new file's bytes, are flushed to disk
};

// Called before each step with the path the step changes; when it returns false the step fails as
// the file system would fail it (errno EIO). Empty in the program; tests fail or stop a chosen step.
using UpdateStepGate = std::function<bool(EUpdateStep step, const std::string& path)>;

// One installation in a folder. Not copyable; one thread.
class UpdateSwap
{
public:
    UpdateSwap(std::string directory, std::string programName, UpdateStepGate gate = {});
    // Without a Commit: removes the staged files and the journal (logged when one cannot go; a
    // later start removes it).
    ~UpdateSwap();
    UpdateSwap(const UpdateSwap&) = delete;
    UpdateSwap& operator=(const UpdateSwap&) = delete;

    // Chooses a free staged name beside each target (relative to the folder, in the order they go
    // in; the last must be the program) and puts the first journal in place. False, with a log
    // line, when a name cannot be chosen or the journal cannot be written, or another
    // installation's journal is there.
    bool Begin(const std::vector<std::string>& targets);
    // Where target i's new file is written.
    std::string StagedPath(size_t i) const;
    // Puts in place every target whose staged file was written (others are left out; the
    // program's must be there). True when every new file is in; false, with a log line, when any
    // step failed: then every old file is back and the staged files are removed, or, when an old
    // file could not be put back either, the journal stays for the next start to go on undoing.
    bool Commit();

    // One file of the journal. Names are relative: the target to the folder, the others to the
    // target's folder.
    struct File
    {
        std::string target;
        std::string staged;
        std::string aside;
        uint64_t device = 0;
        uint64_t inode = 0;
    };

private:
    bool WriteJournal(bool swapping);

    std::string directory;
    std::string programName;
    UpdateStepGate gate;
    std::vector<File> files;
    UpdateFolders folders;
    // The journal's descriptor, which holds its lock.
    int journal = -1;
    bool ended = false;
};

enum class EUpdateRepair : int
{
    NoJournal = 0,  // nothing to put right
    Finished = 1,   // a killed installation had every new file in: the rest of it is done
    Undone = 2,     // it had not: every old file is back, its new and staged files gone
    InProgress = 3, // an installation under way holds the journal: everything is left alone
    Failed = 4,     // the journal cannot be read or a step failed: left for the next start (logged)
};

// The most a journal may hold to be read (a longer one does not read): the journal of the largest
// package of the longest names, every byte of them escaped, fits.
constexpr size_t kUpdateJournalMaxBytes = (kUpdateMaxEntries + 2) * (size_t{16} << 10);

// The journal's name in the install folder.
std::string UpdateJournalName(const std::string& programName);

// Finishes or undoes an installation that a killed process left in the folder, as above.
EUpdateRepair RepairInterruptedUpdate(const std::string& directory, const std::string& programName,
                                      const UpdateStepGate& gate = {});
