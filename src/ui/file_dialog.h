#pragma once

#include <string>
#include <vector>

// File choosers run as a separate dialog program (zenity, or kdialog), started directly with an
// argument vector, never through a shell. The main thread waits for it: no frame is drawn while
// a dialog is up.

enum class EFileDialogKind : int
{
    Open = 0,
    Save = 1,
};

struct FileDialogRequest
{
    EFileDialogKind kind = EFileDialogKind::Open;
    std::string title;
    // Preselected file name or path; empty for none.
    std::string defaultPath;
    std::string filterName;
    std::string filterPattern;
};

// The scene file's open and save dialogs. Saving replaces an existing file without asking.
FileDialogRequest OpenSceneDialog();
FileDialogRequest SaveSceneDialog();
// The exports' save dialogs (both titled as the image export is).
FileDialogRequest ExportGltfDialog();
FileDialogRequest ExportPngDialog();

// The chosen path is at most this long; a longer answer is refused, never cut.
constexpr size_t kMaxDialogOutput = 4096;

// The program to run: the setting when it is given (a name looked up on PATH or a path),
// otherwise "zenity" or "kdialog", whichever PATH holds first; empty when there is none.
std::string ResolveDialogProgram(const std::string& setting);

// The argument vector, program first. A program whose file name is "kdialog" gets kdialog's
// options, any other zenity's.
std::vector<std::string> BuildDialogArguments(const std::string& program, const FileDialogRequest& request);

// Runs the dialog and waits for it. True with the chosen path (trailing line feeds and, for a
// save, trailing slashes removed) when the program exited 0 with a path; false when the user
// cancelled, the program could not be started (logged), failed, or answered with more than
// kMaxDialogOutput bytes or a NUL byte (logged). An empty program is logged and counts as
// cancelled.
bool RunFileDialog(const std::string& program, const FileDialogRequest& request, std::string& path);
