/*
 * Checks an update server for a newer release, then downloads, verifies and installs its package.
 * Calls from the user interface queue CheckLatest or InstallLatest on a single worker thread;
 * RunTask stores the outcome as one status byte, which TakeStatus collects. An install needs the
 * manifest that an earlier check left in latestManifest. AdoptLatest makes that manifest the local
 * one, which is saved either at once or by the destructor. The manifests have no lock, so the
 * order of calls keeps the threads apart.
 */
#include "ui/updater/updater.h"

#include "core/file.h"
#include "core/http.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/temporary_files.h"
#include "ui/updater/update_origin.h"
#include "ui/updater/update_package.h"
#include "ui/updater/update_signature.h"
#include "ui/updater/update_swap.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr const char* kLocalManifestPath = "manifest.json";
constexpr const char* kManifestPath = "/releases/manifest.json";

// One version part the way std::stoi reads it, without its exceptions.
bool ParseVersionPart(const std::string& part, int& value)
{
    const char* start = part.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it otherwise, so an ERANGE left by an
    // earlier call would refuse a good number.
    errno = 0;
    long parsed = std::strtol(start, &end, 10);
    // No digits leave end at the start.
    if (end == start || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}
} // namespace

std::string UpdateProgressText(const UpdateProgress& progress)
{
    // Even two counts of the largest uint64_t fit: each prints as 16 characters, which makes 50
    // with the words around them.
    char text[64];
    const double megabytes = static_cast<double>(progress.receivedBytes) / 1e6;
    if (progress.expectedBytes == 0)
        std::snprintf(text, sizeof(text), "Downloaded %.1f MB", megabytes);
    else
        std::snprintf(text, sizeof(text), "Downloaded %.1f of %.1f MB", megabytes,
                      static_cast<double>(progress.expectedBytes) / 1e6);
    return text;
}

std::string GetUpdateManifestUrl(const Settings& settings)
{
    // An empty setting must stay empty instead of becoming a bare path, because
    // CheckForUpdatesAsync takes an empty address to mean that there is no server.
    return settings.updateUrl.empty() ? std::string() : settings.updateUrl + kManifestPath;
}

Updater::Updater() : Updater(GetSettings(), GetExecutableDirectory()) {}

Updater::Updater(const Settings& settings, std::string programDirectory)
    : settings(settings), programDirectory(std::move(programDirectory)), worker(std::make_unique<AsyncWorker>(1))
{
    // No local manifest yet is the usual first start: the defaults stand.
    std::string text;
    int error = 0;
    if (FileReadRegular(kLocalManifestPath, kUpdateManifestMaxBytes, text, error))
    {
        // The parser gets a C string, so a zero byte inside the file would hide whatever follows
        // it; such a file is refused whole.
        if (text.find('\0') != std::string::npos || !localManifest.LoadFromString(text.c_str()))
            LOG_ERROR("Updater: %s is no manifest\n", kLocalManifestPath);
    }
    else if (error != ENOENT)
        LOG_ERROR("Updater: %s not read: %s\n", kLocalManifestPath, std::strerror(error));
    // Only what this program writes here: the local manifest's temporaries, and the package
    // files of an installation in the program's folder. An installation a killed process left
    // part-way is finished or undone first; while one runs, or one cannot be put right, its files
    // (the ".old" program among them) stay.
    RemoveStaleTemporariesOf(kLocalManifestPath);
    // The parameter of the same name has been moved from, so the member must be named through
    // this.
    if (!this->programDirectory.empty())
    {
        const std::string name = GetExecutableName();
        const EUpdateRepair repair = RepairInterruptedUpdate(this->programDirectory, name);
        // After a failed repair the next start may still need the ".old" file to put the program
        // back, so the removals below must not run then.
        if (repair != EUpdateRepair::InProgress && repair != EUpdateRepair::Failed)
        {
            std::string oldProgram = this->programDirectory + "/" + name + ".old";
            FileRemove(oldProgram.c_str());
            RemoveStaleTemporaries(this->programDirectory, UpdateStagingMarker(name), ETemporaryTail::SixCharacters);
        }
    }
}

Updater::~Updater()
{
    // A server that stalls must not hold up the exit.
    cancelDownloads.store(true);
    // Joins the worker, so the flag above must be set first or the join would wait for the
    // download. Afterwards no task can change localManifest, and it can be read below.
    worker.reset();
    if (localManifest.hasServerData && !localManifestSaved.load() && !SaveLocalManifest())
        LOG_ERROR("Updater: %s could not be saved\n", kLocalManifestPath);
}

HttpDownloadOptions Updater::DownloadOptions(size_t maxBytes, long totalSeconds) const
{
    HttpDownloadOptions options;
    options.maxBytes = maxBytes;
    options.stallSeconds = limits.stallSeconds;
    options.totalSeconds = totalSeconds;
    // The download keeps a pointer to this member, so the updater must outlive it; the destructor
    // sees to that by joining the worker.
    options.cancel = &cancelDownloads;
    return options;
}

bool Updater::SaveLocalManifest() const
{
    std::string text;
    int error = 0;
    if (!localManifest.ToJsonString(text))
        return false;
    if (FileReplace(kLocalManifestPath, text, true, error))
        return true;
    LOG_ERROR("Updater: %s not written: %s\n", kLocalManifestPath, FileErrorText(error).c_str());
    return false;
}

// CheckLatest reads both strings on the worker without a lock, so changing them while a task is
// queued or running would be a data race.
void Updater::SetEndpoint(std::string currentVersion, std::string manifestUrl)
{
    this->currentVersion = std::move(currentVersion);
    this->manifestUrl = std::move(manifestUrl);
}

void Updater::CheckForUpdatesAsync()
{
    // Without an update server no check is made, and so none fails.
    if (manifestUrl.empty())
    {
        LOG_INFO("No update server is set; no update check is made\n");
        return;
    }
    // Refused only while the updater is being destroyed, when no check is wanted.
    (void)worker->Enqueue([this] { RunTask(&Updater::CheckLatest, EUpdaterStatus::ManifestDownloadFailed); });
}

bool Updater::InstallLatestVersionAsync()
{
    if (!latestManifest.hasServerData)
        return false;
    // Set before queueing: if it were set afterwards, a quick task could clear it first and leave
    // it true for good.
    installing.store(true);
    bool queued = worker->Enqueue([this] {
        RunTask(&Updater::InstallLatest, EUpdaterStatus::PackageInvalid);
        // Cleared after RunTask has stored the status and called the wake function, so a woken
        // main loop may still see the flag set for a moment.
        installing.store(false);
    });
    if (!queued)
    {
        // A refused task never runs, so its own clearing of the flag never happens.
        installing.store(false);
        return false;
    }
    return true;
}

void Updater::SkipThisVersion()
{
    if (!latestManifest.hasServerData)
        return;
    latestManifest.skipThisVersion = true;
    localManifest = latestManifest;
    // Makes the destructor write the mark to disk, even if an earlier manifest was already saved.
    localManifestSaved.store(false);
}

// Reading and clearing are one step, so a status the worker stores in between is not lost. There
// is no queue: a newer status replaces one not yet taken.
EUpdaterStatus Updater::TakeStatus() { return static_cast<EUpdaterStatus>(status.exchange(0)); }

std::string Updater::GetLatestPackageUrl() const { return latestManifest.urlLinux; }

void Updater::WaitIdle() const { worker->WaitIdle(); }

bool Updater::ParseVersion(std::string text, int& major, int& minor, int& patch)
{
    if (text.empty())
        return false;
    // "v1.2.3" becomes "1.2.3". Without a prefix, "1.2.3" becomes ".2.3", whose empty first part
    // is refused below.
    text.erase(0, 1);
    size_t firstDot = text.find('.');
    if (firstDot == std::string::npos)
        return false;
    size_t secondDot = text.find('.', firstDot + 1);
    if (secondDot == std::string::npos)
        return false;
    size_t patchEnd = text.find('.', secondDot + 1);
    int parts[3];
    if (!ParseVersionPart(text.substr(0, firstDot), parts[0]) ||
        !ParseVersionPart(text.substr(firstDot + 1, secondDot - firstDot - 1), parts[1]) ||
        !ParseVersionPart(
            text.substr(secondDot + 1, patchEnd == std::string::npos ? std::string::npos : patchEnd - secondDot - 1),
            parts[2]))
        return false;
    // Written only after all three parts have parsed, so a failure leaves the caller's values as
    // they were.
    major = parts[0];
    minor = parts[1];
    patch = parts[2];
    return true;
}

void Updater::RunTask(EUpdaterStatus (Updater::*task)(), EUpdaterStatus onException)
{
    // Nothing thrown may leave the worker thread. Files an installation wrote so far under
    // temporary names are removed on the way out; the old program stays.
    try
    {
        SetStatus((this->*task)());
    }
    catch (const std::exception& error)
    {
        LOG_ERROR("Update task failed: %s\n", error.what());
        SetStatus(onException);
    }
    // The pointer is loaded once, so a SetWakeFunction(nullptr) between the test and the call
    // cannot lead to a null call.
    if (void (*wake)() = wakeFunction.load())
        wake();
}

EUpdaterStatus Updater::CheckLatest()
{
    std::string origin;
    std::vector<uint8_t> body;
    // Only the success of GetUpdateOrigin counts here: an address it refuses is never requested.
    if (!GetUpdateOrigin(manifestUrl, settings.updateAllowLoopbackHttp, origin) ||
        !HttpDownload(manifestUrl, body, DownloadOptions(kUpdateManifestMaxBytes, limits.manifestSeconds)))
        return EUpdaterStatus::ManifestDownloadFailed;
    std::string text(body.begin(), body.end());
    Manifest received;
    if (text.find('\0') != std::string::npos || !received.LoadFromString(text.c_str()))
        return EUpdaterStatus::ManifestParseFailed;
    received.hasServerData = true;
    // Replaced only after a full parse, so a failed check keeps the manifest received before.
    latestManifest = received;

    // The texts must match exactly, so a release with any other version text is not held back by
    // the skip.
    if (latestManifest.version == localManifest.version && localManifest.skipThisVersion)
        return EUpdaterStatus::VersionSkipped;
    int latest[3];
    int running[3];
    if (!ParseVersion(latestManifest.version, latest[0], latest[1], latest[2]) ||
        !ParseVersion(currentVersion, running[0], running[1], running[2]))
        return EUpdaterStatus::VersionParseFailed;
    // Compares major, then minor, then patch as numbers: running 1.9.5 against latest 1.10.0 is
    // decided by 9 < 10. An equal or older release counts as up to date.
    if (std::lexicographical_compare(running, running + 3, latest, latest + 3))
        return EUpdaterStatus::UpdateAvailable;
    AdoptLatest(false);
    return EUpdaterStatus::UpToDate;
}

EUpdaterStatus Updater::InstallLatest()
{
    // Key and signature first: without them nothing is fetched, let alone written.
    UpdatePublicKey key;
    UpdateSignature signature;
    if (!DecodeUpdatePublicKey(settings.updatePublicKey, key))
    {
        LOG_ERROR("Setting %s holds no usable Ed25519 public key; no update is installed\n", kSettingUpdatePublicKey);
        return EUpdaterStatus::PackageInvalid;
    }
    if (!DecodeUpdateSignature(latestManifest.signatureLinux, signature))
    {
        LOG_ERROR("Update manifest has no valid package signature\n");
        return EUpdaterStatus::PackageInvalid;
    }
    std::string origin;
    // The package address comes from the downloaded manifest, so it is held to the origin of the
    // configured manifest address before anything is requested.
    if (!GetUpdateOrigin(manifestUrl, settings.updateAllowLoopbackHttp, origin) ||
        !IsOnUpdateOrigin(latestManifest.urlLinux, origin, settings.updateAllowLoopbackHttp))
    {
        LOG_ERROR("Update package is not on the update server\n");
        return EUpdaterStatus::PackageDownloadFailed;
    }
    std::vector<uint8_t> package;
    HttpDownloadOptions options = DownloadOptions(kUpdatePackageMaxBytes, limits.packageSeconds);
    options.receivedBytes = &receivedBytes;
    options.expectedBytes = &expectedBytes;
    // The progress popup shows each step as it comes.
    options.onProgress = wakeFunction.load();
    if (!HttpDownload(latestManifest.urlLinux, package, options))
        return EUpdaterStatus::PackageDownloadFailed;
    // The version is the one the check compared: a package signed for another version is refused.
    if (!VerifyUpdatePackage(key, signature, latestManifest.version, package.data(), package.size()))
    {
        LOG_ERROR("Update package signature does not verify for the announced version\n");
        return EUpdaterStatus::PackageInvalid;
    }

    // Installs from the same memory buffer the signature was checked on. On any other result than
    // UpdateInstalled the local manifest keeps its old contents.
    EUpdaterStatus result = InstallUpdatePackage(package.data(), package.size(), programDirectory, GetExecutableName());
    if (result == EUpdaterStatus::UpdateInstalled)
        AdoptLatest(true);
    return result;
}

void Updater::AdoptLatest(bool save)
{
    // The copy comes first because SaveLocalManifest writes localManifest. If saving is not asked
    // for or fails, the flag stays false and the destructor saves instead.
    localManifest = latestManifest;
    localManifestSaved.store(save && SaveLocalManifest());
}
