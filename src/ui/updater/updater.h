#pragma once

#include "core/async_worker.h"
#include "core/http.h"
#include "core/serializable.h"
#include "core/settings.h"
#include "ui/updater/updater_status.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Largest manifest and package the updater takes from the update server; the local manifest file
// is read only up to the same size.
constexpr size_t kUpdateManifestMaxBytes = size_t{64} << 10;
constexpr size_t kUpdatePackageMaxBytes = kHttpPackageBodyLimit;

// How long the updater waits for the update server: a download with no byte for stallSeconds
// fails, and one of the manifest may take manifestSeconds in all, the package packageSeconds (a
// package of tens of MB needs minutes on a slow link).
struct UpdateDownloadLimits
{
    long stallSeconds = 30;
    long manifestSeconds = 60;
    long packageSeconds = 30 * 60;
};

// Bytes of the package received so far, and the length the server announced (0 while unknown).
struct UpdateProgress
{
    uint64_t receivedBytes = 0;
    uint64_t expectedBytes = 0;
};

// The progress for the user: "Downloaded 1.5 of 40.0 MB", or "Downloaded 1.5 MB" while the length
// is unknown.
std::string UpdateProgressText(const UpdateProgress& progress);

// The manifest's address on the update server of the settings, or empty when none is set.
std::string GetUpdateManifestUrl(const Settings& settings);

// Checks the update server for a newer release and installs it. The user interface calls every
// method on the main thread; the network and file work runs on the updater's own worker thread,
// one task at a time, and reports only through the status byte and the installing flag.
//
// A release package is installed only when the manifest and the package come from the update
// server's own origin (https, or http to 127.0.0.1 when the settings allow it for tests) and the
// package's Ed25519 signature ("signature_linux") verifies under the settings' public key; the
// check comes before any byte is written. The signature covers the announced version together
// with the package's hash (UpdateSignedText), so an older signed package announced as a newer
// release is refused. The program file, its ".old" file and the package's entries live in the
// program directory (by default the running executable's, the one the restart starts from);
// "manifest.json" lives in the working directory, read only as a regular file of at most
// kUpdateManifestMaxBytes and written through a temporary file (a symlink of that name is neither
// read nor written through).
class Updater
{
public:
    class Manifest : public Serializable
    {
    public:
        // Received from the update server; not saved.
        bool hasServerData = false;
        SERIALIZABLE_FIELD(std::string, version, "version");
        SERIALIZABLE_FIELD(std::string, urlMacos, "url_macos");
        SERIALIZABLE_FIELD(std::string, urlLinux, "url_linux");
        SERIALIZABLE_FIELD(std::string, urlWin64, "url_win64");
        SERIALIZABLE_FIELD(std::string, datePublished, "date_published");
        SERIALIZABLE_FIELD(std::string, changelog, "changelog");
        SERIALIZABLE_FIELD(bool, skipThisVersion, "skip_this_version", false);
        // Base64 of the Ed25519 signature over UpdateSignedText of version and the package at urlLinux.
        SERIALIZABLE_FIELD(std::string, signatureLinux, "signature_linux");
    };

    // The process's settings and the running executable's directory.
    Updater();
    // Loads "manifest.json" from the working directory, finishes or undoes an installation that a
    // killed process left part-way in programDirectory (RepairInterruptedUpdate), then removes the
    // ".old" program file there, which the last installation left, and the temporary files that
    // killed installations (in programDirectory) and saves (in the working directory) left behind;
    // while an installation runs there, or what was left cannot be put right, the files of
    // programDirectory stay. Starts the worker thread.
    Updater(const Settings& settings, std::string programDirectory);
    // Stops a download under way (the check or the package: nothing is installed then), joins the
    // worker (a running task finishes, queued ones are dropped), then saves the local manifest to
    // "manifest.json" when it holds server data not yet saved.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Call before queueing work.
    void SetEndpoint(std::string currentVersion, std::string manifestUrl);
    // Called on the worker after each task has stored its status, so that a main loop waiting
    // for events takes it; null for none. It must be safe to call from any thread while set.
    void SetWakeFunction(void (*wake)()) { wakeFunction.store(wake); }
    void CheckForUpdatesAsync();
    // False, queueing nothing, until a check has received a manifest.
    bool InstallLatestVersionAsync();
    // Marks the received release as skipped; call while the worker is idle (after the check).
    void SkipThisVersion();
    // The status not yet taken, replaced by None.
    EUpdaterStatus TakeStatus();
    bool IsInstalling() const { return installing.load(); }
    // The package download's progress; any thread.
    UpdateProgress GetPackageProgress() const { return {receivedBytes.load(), expectedBytes.load()}; }
    std::string GetLatestPackageUrl() const;
    // Waits until no task is queued or running.
    void WaitIdle() const;

    // "v" (or any first character) then major.minor.patch, each read like a decimal int with
    // optional leading white space and sign, stopping at the first non-digit; false when a part
    // has no digits or does not fit a 32-bit int, or a dot is missing.
    static bool ParseVersion(std::string text, int& major, int& minor, int& patch);

    // Written by the worker only while a task runs; read them when the worker is idle.
    Manifest localManifest;
    Manifest latestManifest;
    // Set before queueing work.
    UpdateDownloadLimits limits;

private:
    // The window's tests store a status as the worker does.
    friend struct WindowContextTestPeer;

    // Runs one task on the worker and stores its status.
    void RunTask(EUpdaterStatus (Updater::*task)(), EUpdaterStatus onException);
    EUpdaterStatus CheckLatest();
    EUpdaterStatus InstallLatest();
    void SetStatus(EUpdaterStatus value) { status.store(static_cast<uint8_t>(value)); }
    // Replaces the local manifest and, for the restart, saves it at once.
    void AdoptLatest(bool save);
    // A download from the update server under the limits, which the destructor stops.
    HttpDownloadOptions DownloadOptions(size_t maxBytes, long totalSeconds) const;
    bool SaveLocalManifest() const;

    // Stored with a full fence, taken with an atomic exchange.
    std::atomic<uint8_t> status{0};
    std::atomic<bool> installing{false};
    std::atomic<bool> cancelDownloads{false};
    std::atomic<uint64_t> receivedBytes{0};
    std::atomic<uint64_t> expectedBytes{0};
    std::atomic<void (*)()> wakeFunction{nullptr};
    std::string currentVersion;
    std::string manifestUrl;
    Settings settings;
    std::string programDirectory;
    // "manifest.json" already holds localManifest: the restarted program may have changed it
    // since, so it is not written again at exit.
    std::atomic<bool> localManifestSaved{false};
    std::unique_ptr<AsyncWorker> worker;
};
