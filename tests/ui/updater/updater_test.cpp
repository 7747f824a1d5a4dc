/*
 * Drives the updater through whole checks and installations against an HTTP server on loopback,
 * then compares the folders, file modes, saved manifest and request counts with what is expected.
 * A fixture test usually publishes a release, makes an updater, runs a check and then an
 * installation, and reads the outcome from the taken status and a directory listing. Settings are
 * changed before the updater is made, and an updater is destroyed before its exit-time save is
 * looked at. Two things are shared by the whole process: the working directory, which the fixture
 * changes and restores, and the wake counter, which a test zeroes before counting.
 */
#include "ui/updater/updater.h"

#include "core/platform.h"
#include "core/temporary_files.h"
#include "support/backdate.h"
#include "support/capture.h"
#include "support/dead_process.h"
#include "support/file_size_limit.h"
#include "support/gate.h"
#include "support/http_server.h"
#include "support/release_key.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "ui/updater/update_package.h"
#include "ui/updater/update_signature.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{
// A global, since the wake callback is a plain function with no argument to carry state. It is
// atomic because a wake may come from another thread, and it keeps its value between tests.
std::atomic<int> statusWakes{0};
void CountStatusWake() { ++statusWakes; }

// The same path is the route, the address in the manifest and the key for counting requests, so a
// count of 0 means that the package was not asked for there.
constexpr const char* kPackagePath = "/releases/quillmarsh-linux.zip";
constexpr const char* kOldProgram = "old program";

// Every entry of a directory: a file's contents, or "<dir>".
std::map<std::string, std::string> Listing(const std::string& directory)
{
    std::map<std::string, std::string> entries;
    // With the error code, a directory that cannot be opened gives an empty map and no exception.
    // Subfolders are named but not entered, and a link to a folder counts as a folder because
    // is_directory follows links.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error))
        entries[entry.path().filename().string()] =
            entry.is_directory() ? "<dir>" : TempDir::Read(entry.path().string());
    return entries;
}

void WriteFile(const std::string& directory, const std::string& name, const std::string& contents)
{
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and can be read or given a mode right after the call.
    std::ofstream(directory + "/" + name, std::ios::binary) << contents;
}

unsigned FileMode(const std::string& path)
{
    struct stat info;
    // Keeps the permission, set-id and sticky bits and drops the file type. A missing file gives
    // 0, which differs from the modes the tests expect and so fails the comparison.
    return stat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 0u;
}

// The text is joined without escaping, so the arguments must hold no quotes or backslashes.
std::string ManifestJson(const std::string& version, const std::string& url, const char* signature)
{
    // An unknown key too: readers skip what they do not know.
    std::string json = "{\"version\":\"" + version + "\",\"url_linux\":\"" + url +
                       "\",\"changelog\":\"Fixes\",\"future_key\":[1,{\"a\":2}]";
    if (signature)
        json += ",\"signature_linux\":\"" + std::string(signature) + "\"";
    return json + "}";
}

// The archive with the central-directory size of the given members replaced.
std::string ClaimEntrySize(std::string archive, uint32_t size, std::initializer_list<int> members = {0})
{
    for (int member : members)
    {
        // Finds the member's header by its signature: for member 2 the first search stops at
        // member 0 and the loop then steps on twice. Names and data must therefore not contain
        // these four bytes.
        size_t header = archive.find("PK\x01\x02");
        for (int skipped = 0; skipped < member && header != std::string::npos; ++skipped)
            header = archive.find("PK\x01\x02", header + 4);

        // The uncompressed size takes 4 bytes, lowest first, at offset 24 of the header. 255u <<
        // 20 is 0x0FF00000 and goes in as 00 00 F0 0F. With fewer headers than asked for, the
        // archive stays as it was.
        for (int i = 0; i < 4 && header != std::string::npos; ++i)
            archive[header + 24 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
    return archive;
}

struct PackageEntry
{
    std::string name;
    std::string data;
    uint32_t unixMode = 0; // 0: made on MS-DOS, with no file type
};

// Entries go in as given, in order and with duplicates, which ClaimEntrySize and the tests of
// repeated names rely on. Without deflate the contents stand in the archive unchanged, so a test
// can find and alter them by their text.
std::string Package(const std::vector<PackageEntry>& entries, bool deflate = false)
{
    ZipBuilder zip;
    for (const PackageEntry& entry : entries)
        zip.Add(entry.name, entry.data, deflate, entry.unixMode);
    return zip.Finish();
}

// The program and more other entries than a package may hold.
std::string PackageWithTooManyEntries()
{
    std::vector<PackageEntry> entries = {{"quillmarsh", "new program"}};
    // The program and kUpdateMaxEntries extras make one entry more than the bound, the smallest
    // package that breaks it.
    for (size_t i = 0; i < kUpdateMaxEntries; ++i)
        entries.push_back({"extra-" + std::to_string(i), "x"});
    return Package(entries);
}

// Each test in a folder of its own: the working directory and the program directory apart, the
// old program in place, and an update server on loopback.
class UpdaterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsRunning());
        ASSERT_TRUE(key.IsValid());
        ASSERT_FALSE(root.path.empty());
        work = root.File("work dir");
        program = root.File("program dir");
        fs::create_directory(work);
        fs::create_directory(program);
        // The working directory belongs to the whole process, so the old one is kept for TearDown.
        // From here on a relative name such as manifest.json means a file in the work folder, for
        // the updater and the tests alike.
        previousDirectory = fs::current_path();
        fs::current_path(work);
        WriteProgram(kOldProgram);

        settings.updateUrl = server.Url("");
        settings.updatePublicKey = key.PublicKeyBase64();
        // Without this the updater refuses the test server's plain HTTP address.
        settings.updateAllowLoopbackHttp = true;
    }

    // Runs before the members are destroyed, so the working directory no longer lies inside root
    // when root goes.
    void TearDown() override { fs::current_path(previousDirectory); }

    void WriteProgram(const std::string& contents)
    {
        WriteFile(program, "quillmarsh", contents);
        chmod(ProgramFile().c_str(), 0755);
    }

    std::string ProgramFile() const { return program + "/quillmarsh"; }

    std::unique_ptr<Updater> MakeUpdater(const std::string& running = "v2.3.1") const
    {
        return MakeUpdaterIn(program, running);
    }

    std::unique_ptr<Updater> MakeUpdaterIn(const std::string& directory, const std::string& running = "v2.3.1") const
    {
        auto updater = std::make_unique<Updater>(settings, directory);
        // Gives the updater the version that releases are compared with and the manifest address
        // that follows from the settings as they are now.
        updater->SetEndpoint(running, GetUpdateManifestUrl(settings));
        return updater;
    }

    // The release signature of the package for the version.
    std::string SignRelease(const std::string& version, const std::string& package) const
    {
        // The signed text covers the version as well as the bytes, so the same package needs
        // another signature for another version.
        return key.Sign(UpdateSignedText(version, reinterpret_cast<const uint8_t*>(package.data()), package.size()));
    }

    // Serves a release whose manifest names the package (on this server unless a URL is given)
    // with the signature (the package's own for the version unless given; null leaves the key out).
    void Publish(const std::string& version, const std::string& package, const char* signature = "",
                 std::string url = "")
    {
        // Kept in a local because signature may point into it until ManifestJson has copied the
        // text.
        std::string ownSignature = SignRelease(version, package);
        if (signature && !*signature)
            signature = ownSignature.c_str();
        if (url.empty())
            url = server.Url(kPackagePath);
        server.Route("/releases/manifest.json", HttpTestResponse::Ok(ManifestJson(version, url, signature)));
        // The package is served here even when the manifest names another address. A request count
        // of 0 then shows that the updater did not ask, not that there was nothing to fetch.
        server.Route(kPackagePath, HttpTestResponse::Ok(package));
    }

    static EUpdaterStatus Check(Updater& updater)
    {
        updater.CheckForUpdatesAsync();
        // The status is taken after the task has ended, so the result is there. Taking it also
        // clears it: a second TakeStatus gives None.
        updater.WaitIdle();
        return updater.TakeStatus();
    }

    // Needs an earlier check that found an update; without one InstallLatestVersionAsync returns
    // false and starts nothing.
    static EUpdaterStatus Install(Updater& updater)
    {
        EXPECT_TRUE(updater.InstallLatestVersionAsync());
        updater.WaitIdle();
        EXPECT_FALSE(updater.IsInstalling());
        return updater.TakeStatus();
    }

    // Nothing written: the old program alone in its folder, the working directory empty.
    void ExpectNothingWritten(const std::string& label) const
    {
        // The whole listing is compared, so a left-over temporary fails here as well as a changed
        // program.
        EXPECT_EQ(Listing(program), (std::map<std::string, std::string>{{"quillmarsh", kOldProgram}})) << label;
        EXPECT_EQ(FileMode(ProgramFile()), 0755u) << label;
        EXPECT_TRUE(Listing(work).empty()) << label;
    }

    TempDir root;
    std::string work;
    std::string program;
    fs::path previousDirectory;
    HttpTestServer server;
    ReleaseKey key;
    Settings settings;
};
} // namespace

TEST(UpdaterVersion, ParsesLikeTheStandardConversion)
{
    struct Case
    {
        const char* text;
        bool valid;
        int major, minor, patch;
    };
    const Case cases[] = {
        {"v2.3.1", true, 2, 3, 1},
        {"v2.3.10", true, 2, 3, 10},
        {"x0.0.0", true, 0, 0, 0},
        {"v2.3.1-beta", true, 2, 3, 1},
        {"v2.3.1.7", true, 2, 3, 1},
        {"v 4. +5.\t-6", true, 4, 5, -6},
        {"v2147483647.0.0", true, 2147483647, 0, 0},
        {"v-2147483648.0.0", true, -2147483648, 0, 0},
        {"2.3.1", false, 0, 0, 0}, // ".3.1": the major part is empty
        {"v1.2", false, 0, 0, 0},
        {"v1.2.", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"v", false, 0, 0, 0},
        {"vx.1.2", false, 0, 0, 0},
        {"v1.+.2", false, 0, 0, 0},
        {"v1.2.beta", false, 0, 0, 0},
        {"v2147483648.0.0", false, 0, 0, 0},
        {"v1.99999999999999999999999.0", false, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        // Start values that occur in no row, so a write on failure shows: "v1.2.beta" has a
        // readable 1 and 2, yet 11, 12 and 13 must still be there.
        int major = 11, minor = 12, patch = 13;
        EXPECT_EQ(Updater::ParseVersion(c.text, major, minor, patch), c.valid) << c.text;
        if (c.valid)
            EXPECT_EQ(std::vector<int>({major, minor, patch}), std::vector<int>({c.major, c.minor, c.patch})) << c.text;
        else
            EXPECT_EQ(std::vector<int>({major, minor, patch}), std::vector<int>({11, 12, 13})) << c.text;
    }
}

// The running version is parsed as well as the release, so v2.4.0 against 2.3.1 is a parse failure
// and not an update. A release older than the program, v2.3.9 against v2.4.0, counts as up to
// date.
TEST_F(UpdaterTest, VersionTableAndStatuses)
{
    struct Case
    {
        const char* release;
        const char* running;
        EUpdaterStatus status;
        // Whether destroying the updater writes the fetched manifest to the working folder. It
        // does when the program is up to date, but not when an update is waiting or a version
        // cannot be parsed.
        bool savedAtExit;
    };
    const Case cases[] = {
        {"v2.3.10", "v2.3.1", EUpdaterStatus::UpdateAvailable, false},
        {"v3.0.0", "v2.3.1", EUpdaterStatus::UpdateAvailable, false},
        {"v2.3.1", "v2.3.1", EUpdaterStatus::UpToDate, true},
        {"v2.3.9", "v2.4.0", EUpdaterStatus::UpToDate, true},
        {"2.3.1", "v2.3.1", EUpdaterStatus::VersionParseFailed, false},
        {"v1.2", "v2.3.1", EUpdaterStatus::VersionParseFailed, false},
        {"", "v2.3.1", EUpdaterStatus::VersionParseFailed, false},
        {"v2.4.0", "2.3.1", EUpdaterStatus::VersionParseFailed, false},
        {"v99999999999.0.0", "v2.3.1", EUpdaterStatus::VersionParseFailed, false},
    };
    for (const Case& c : cases)
    {
        std::string label = std::string(c.release) + " against " + c.running;
        // An up-to-date row leaves its manifest behind; the next updater would read it at its
        // start, and the check for the file would find it.
        fs::remove(work + "/manifest.json");
        Publish(c.release, "unused");
        auto updater = MakeUpdater(c.running);
        // Before the check there is no release to install, so the call must refuse and leave the
        // updater idle.
        EXPECT_FALSE(updater->InstallLatestVersionAsync()) << label;
        EXPECT_FALSE(updater->IsInstalling()) << label;
        EXPECT_EQ(Check(*updater), c.status) << label;
        EXPECT_EQ(updater->TakeStatus(), EUpdaterStatus::None) << label;
        // This holds for the parse failures too: the manifest was read, and its version text is
        // judged afterwards.
        EXPECT_TRUE(updater->latestManifest.hasServerData) << label;
        EXPECT_EQ(updater->GetLatestPackageUrl(), server.Url(kPackagePath)) << label;
        updater.reset();

        EXPECT_EQ(fs::exists(work + "/manifest.json"), c.savedAtExit) << label;
        if (c.savedAtExit)
        {
            Updater::Manifest saved;
            ASSERT_TRUE(saved.LoadFromFile("manifest.json"));
            EXPECT_EQ(saved.version, c.release) << label;
            EXPECT_EQ(saved.changelog, "Fixes") << label;
        }
    }
    // A check fetches the manifest alone; the package is requested when an installation starts.
    EXPECT_EQ(server.RequestCount(kPackagePath), 0);
}

// Each finished task wakes the loop that waits for its status, whatever the status.
TEST_F(UpdaterTest, EveryStatusWakesTheLoop)
{
    Publish("v2.4.0", "not a package");
    auto updater = MakeUpdater();
    statusWakes = 0;
    updater->SetWakeFunction(&CountStatusWake);
    EXPECT_EQ(Check(*updater), EUpdaterStatus::UpdateAvailable);
    EXPECT_EQ(statusWakes.load(), 1);
    // The package is signed but is no archive, so this installation fails, and a failure must wake
    // the loop as well.
    EXPECT_NE(Install(*updater), EUpdaterStatus::None);
    // The package's progress may wake it too.
    EXPECT_GE(statusWakes.load(), 2);
}

TEST_F(UpdaterTest, SkipIsRememberedAcrossLifetimes)
{
    Publish("v2.4.0", "unused");
    auto first = MakeUpdater();
    EXPECT_EQ(Check(*first), EUpdaterStatus::UpdateAvailable);
    // The choice is held in localManifest and reaches the disk when the updater is destroyed, so
    // the file is read after the reset.
    first->SkipThisVersion();
    EXPECT_TRUE(first->localManifest.skipThisVersion);
    first.reset();
    ASSERT_NE(TempDir::Read("manifest.json").find("\"skip_this_version\":true"), std::string::npos);

    // The second pass starts from what the first one left at its exit, which shows that a check
    // ending in VersionSkipped does not lose the flag.
    for (int lifetime = 0; lifetime < 2; ++lifetime)
    {
        auto later = MakeUpdater();
        EXPECT_EQ(later->localManifest.version, "v2.4.0");
        EXPECT_EQ(Check(*later), EUpdaterStatus::VersionSkipped) << lifetime;
    }

    // The skip belongs to v2.4.0: the file still carries it, but a release with another version is
    // offered.
    Publish("v2.5.0", "unused");
    auto next = MakeUpdater();
    EXPECT_EQ(Check(*next), EUpdaterStatus::UpdateAvailable);
}

// Two kinds of failure are told apart. An error status, a redirect or a body over the size bound
// is a failed download, while a body that arrives but is no complete manifest object is a failed
// parse.
TEST_F(UpdaterTest, ManifestsThatCannotBeFetchedOrRead)
{
    struct Case
    {
        const char* label;
        HttpTestResponse response;
        EUpdaterStatus status;
    };
    // The zero-byte text is given its length because it would otherwise end at the zero: 20
    // characters of complete JSON, the zero and an x make 22. The gzip body unpacks to four times
    // the bound, so the bound must hold for the unpacked size. The deep body is 60000 open
    // brackets, which must end in a parse error and not in exhausted recursion.
    const Case cases[] = {
        {"404", HttpTestResponse::Status(404, "not here"), EUpdaterStatus::ManifestDownloadFailed},
        {"500", HttpTestResponse::Status(500), EUpdaterStatus::ManifestDownloadFailed},
        {"redirect", HttpTestResponse::Redirect("/elsewhere.json"), EUpdaterStatus::ManifestDownloadFailed},
        {"too large", HttpTestResponse::Ok(std::string(kUpdateManifestMaxBytes + 1, ' ')),
         EUpdaterStatus::ManifestDownloadFailed},
        {"garbage", HttpTestResponse::Ok("<html>update server</html>"), EUpdaterStatus::ManifestParseFailed},
        {"empty", HttpTestResponse::Ok(""), EUpdaterStatus::ManifestParseFailed},
        {"array", HttpTestResponse::Ok("[1,2,3]"), EUpdaterStatus::ManifestParseFailed},
        {"cut short", HttpTestResponse::Ok("{\"version\":\"v9.0.0\",\"url_li"), EUpdaterStatus::ManifestParseFailed},
        {"zero byte", HttpTestResponse::Ok(std::string("{\"version\":\"v9.0.0\"}\0x", 22)),
         EUpdaterStatus::ManifestParseFailed},
        {"deep", HttpTestResponse::Ok(std::string(60000, '[')), EUpdaterStatus::ManifestParseFailed},
        {"gzip bomb", HttpTestResponse::Gzip(std::string(kUpdateManifestMaxBytes * 4, '{')),
         EUpdaterStatus::ManifestDownloadFailed},
    };
    for (const Case& c : cases)
    {
        server.Route("/releases/manifest.json", c.response);
        auto updater = MakeUpdater();
        EXPECT_EQ(Check(*updater), c.status) << c.label;
        EXPECT_FALSE(updater->InstallLatestVersionAsync()) << c.label;
        // Destroyed before the folders are compared, so that a save at exit would be seen.
        updater.reset();
        ExpectNothingWritten(c.label);
    }

    // Addresses the updater does not ask at all.
    Publish("v2.4.0", "unused");
    // Taken after the table's own requests. The failure status alone would not show that nothing
    // was sent, so this number must be unchanged at the end.
    int requests = server.RequestCount("/releases/manifest.json");
    // The first address reaches the same server by name: allowing HTTP on loopback does not extend
    // to localhost.
    const std::string refused[] = {"http://localhost:" + std::to_string(server.Port()) + "/releases/manifest.json",
                                   "file://" + work + "/manifest.json", "ftp://127.0.0.1/releases/manifest.json"};
    for (const std::string& url : refused)
    {
        auto updater = MakeUpdater();
        updater->SetEndpoint("v2.3.1", url);
        EXPECT_EQ(Check(*updater), EUpdaterStatus::ManifestDownloadFailed) << url;
    }
    // Now the fixture's usual address is refused too. The temporary updater lives until the end of
    // the statement, long enough for the check.
    settings.updateAllowLoopbackHttp = false;
    EXPECT_EQ(Check(*MakeUpdater()), EUpdaterStatus::ManifestDownloadFailed);
    EXPECT_EQ(server.RequestCount("/releases/manifest.json"), requests);
    ExpectNothingWritten("refused addresses");
}

// Without an update server no check is made: no status, so no message, and no wake.
TEST_F(UpdaterTest, NoUpdateServerMeansNoCheck)
{
    Publish("v2.4.0", "unused");
    // Cleared while a newer release is being served, so a status of None shows that no check ran.
    settings.updateUrl.clear();
    EXPECT_EQ(GetUpdateManifestUrl(settings), "");
    auto updater = MakeUpdater();
    statusWakes = 0;
    updater->SetWakeFunction(&CountStatusWake);
    EXPECT_EQ(Check(*updater), EUpdaterStatus::None);
    EXPECT_EQ(statusWakes.load(), 0);
    EXPECT_EQ(server.RequestCount("/releases/manifest.json"), 0);
    EXPECT_FALSE(updater->InstallLatestVersionAsync());
}

// The cases here pass the check and fail in the installation, some before the package is requested
// and others after it has arrived.
TEST_F(UpdaterTest, RefusedPackagesWriteNothing)
{
    const std::string good = Package({{"quillmarsh", "new program"}, {"notes.txt", "notes"}});
    std::string damaged = good;
    // The search starts 9 characters after the first "notes.txt", past the name in the local
    // header, and so finds the stored contents. One changed letter no longer fits the recorded
    // checksum. The damaged archive is signed as it is, so the failure comes from reading the
    // entry and not from the signature.
    damaged[damaged.find("notes", damaged.find("notes.txt") + 9)] = 'N';
    std::string tampered = good;
    // This one keeps the signature of the good package, so it must fail at the signature.
    tampered[tampered.find("new program")] = 'N';
    const std::string goodSignature = SignRelease("v2.4.0", good);
    ReleaseKey otherKey;
    const std::string otherSignature =
        otherKey.Sign(UpdateSignedText("v2.4.0", reinterpret_cast<const uint8_t*>(good.data()), good.size()));
    const std::string wrongBytesSignature = SignRelease("v2.4.0", good + " ");
    // An old release, properly signed for its own version, announced as a newer one.
    const std::string rollbackSignature = SignRelease("v2.2.0", good);
    // The right key and the right bytes, but no version in the signed text, which must not be
    // accepted.
    const std::string bytesOnlySignature = key.Sign(good);
    const std::string zeroKey = std::string(43, 'A') + "=";
    const std::string zeroSignature = std::string(86, 'A') + "==";
    const std::string otherPort = "http://127.0.0.1:" + std::to_string(server.Port() + 1) + kPackagePath;

    struct Case
    {
        const char* label;
        std::string package;
        const char* signature; // "" the package's own, null none
        std::string url;       // empty: the server's package path
        std::string publicKey; // "default": the test key
        EUpdaterStatus status;
        // Requests for the server's package path. 0 means that the manifest or settings ruled the
        // package out beforehand, or that its address lies elsewhere, as with missing.zip; 1 means
        // that it was fetched and then refused.
        int packageRequests;
        const char* version = "v2.4.0";
    };
    // Publish signs the archives as they stand after ClaimEntrySize, so their signatures hold and
    // the refusal comes from the claimed sizes. Three claims of 255 MiB make the 765. In the
    // closer case 11 bytes, 256 MiB and 256 MiB less 10 bytes make 512 MiB and one byte.
    const Case cases[] = {
        {"no program entry", Package({{"notes.txt", "notes"}, {"quillmarsh.exe", "x"}}), "", "", "default",
         EUpdaterStatus::PackageInvalid, 1},
        {"empty program entry", Package({{"quillmarsh", ""}}), "", "", "default", EUpdaterStatus::PackageInvalid, 1},
        {"not an archive", "signed, but no zip archive", "", "", "default", EUpdaterStatus::PackageInvalid, 1},
        {"cut archive", good.substr(0, good.size() - 10), "", "", "default", EUpdaterStatus::PackageInvalid, 1},
        {"entry claims 2 GiB", ClaimEntrySize(good, 0x7FFFFFFF), "", "", "default", EUpdaterStatus::PackageInvalid, 1},
        // Each within the entry bound, together past the content bound; the program itself is honest.
        {"entries claim 765 MiB together",
         ClaimEntrySize(Package({{"quillmarsh", "new program"}, {"a", "a"}, {"b", "b"}, {"c", "c"}}), 255u << 20,
                        {1, 2, 3}),
         "", "", "default", EUpdaterStatus::PackageInvalid, 1},
        {"too many entries", PackageWithTooManyEntries(), "", "", "default", EUpdaterStatus::PackageInvalid, 1},
        // The program's 11 bytes, 256 MiB and 256 MiB - 10: one byte past the content bound.
        {"entries claim a byte past the content bound",
         ClaimEntrySize(
             ClaimEntrySize(Package({{"quillmarsh", "new program"}, {"a", "a"}, {"b", "b"}}), 256u << 20, {1}),
             (256u << 20) - 10, {2}),
         "", "", "default", EUpdaterStatus::PackageInvalid, 1},
        // As `zip -y` stores links: the program would become a file holding the link's path.
        {"program entry a symbolic link", Package({{"quillmarsh", "/usr/bin/env", S_IFLNK | 0777}}), "", "", "default",
         EUpdaterStatus::PackageEntryNotAFile, 1},
        {"other entry a symbolic link",
         Package({{"quillmarsh", "new program", S_IFREG | 0755}, {"notes.txt", "/etc/passwd", S_IFLNK | 0777}}), "", "",
         "default", EUpdaterStatus::PackageEntryNotAFile, 1},
        {"device entry", Package({{"quillmarsh", "new program"}, {"tty", "x", S_IFCHR | 0666}}), "", "", "default",
         EUpdaterStatus::PackageEntryNotAFile, 1},
        {"named pipe entry", Package({{"quillmarsh", "new program"}, {"fifo", "x", S_IFIFO | 0644}}), "", "", "default",
         EUpdaterStatus::PackageEntryNotAFile, 1},
        {"socket entry", Package({{"quillmarsh", "new program"}, {"socket", "x", S_IFSOCK | 0644}}), "", "", "default",
         EUpdaterStatus::PackageEntryNotAFile, 1},
        // A file type no system defines (the pipe's and the regular file's bits together).
        {"entry of no known type", Package({{"quillmarsh", "new program"}, {"odd", "x", 0110644}}), "", "", "default",
         EUpdaterStatus::PackageEntryNotAFile, 1},
        {"program entry a folder", Package({{"quillmarsh", "x", S_IFDIR | 0755}}), "", "", "default",
         EUpdaterStatus::PackageEntryNotAFile, 1},
        {"other entry's bytes not matching their check", damaged, "", "", "default",
         EUpdaterStatus::PackageEntryUnreadable, 1},
        {"signature of other bytes", good, wrongBytesSignature.c_str(), "", "default", EUpdaterStatus::PackageInvalid,
         1},
        {"signature by another key", good, otherSignature.c_str(), "", "default", EUpdaterStatus::PackageInvalid, 1},
        {"tampered package", tampered, goodSignature.c_str(), "", "default", EUpdaterStatus::PackageInvalid, 1},
        {"signed for v2.2.0, announced as v99.0.0", good, rollbackSignature.c_str(), "", "default",
         EUpdaterStatus::PackageInvalid, 1, "v99.0.0"},
        {"signed for v2.4.0, announced as v2.4.1", good, goodSignature.c_str(), "", "default",
         EUpdaterStatus::PackageInvalid, 1, "v2.4.1"},
        {"signature of the package bytes alone", good, bytesOnlySignature.c_str(), "", "default",
         EUpdaterStatus::PackageInvalid, 1},
        {"zero public key, zero signature", good, zeroSignature.c_str(), "", zeroKey, EUpdaterStatus::PackageInvalid,
         0},
        {"missing signature", good, nullptr, "", "default", EUpdaterStatus::PackageInvalid, 0},
        {"signature not base64", good, "not base64!", "", "default", EUpdaterStatus::PackageInvalid, 0},
        {"no public key", good, "", "", "", EUpdaterStatus::PackageInvalid, 0},
        {"public key not a key", good, "", "", "AAAA", EUpdaterStatus::PackageInvalid, 0},
        {"package on another port", good, "", otherPort, "default", EUpdaterStatus::PackageDownloadFailed, 0},
        {"package on another host", good, "", "http://localhost:" + std::to_string(server.Port()) + kPackagePath,
         "default", EUpdaterStatus::PackageDownloadFailed, 0},
        {"package over https of the loopback", good, "",
         "https://127.0.0.1:" + std::to_string(server.Port()) + kPackagePath, "default",
         EUpdaterStatus::PackageDownloadFailed, 0},
        {"package 404", good, "", server.Url("/releases/missing.zip"), "default", EUpdaterStatus::PackageDownloadFailed,
         0},
    };
    for (const Case& c : cases)
    {
        int before = server.RequestCount(kPackagePath);
        // Set before the updater is made, which gets its key through the settings.
        settings.updatePublicKey = c.publicKey == "default" ? key.PublicKeyBase64() : c.publicKey;
        Publish(c.version, c.package, c.signature, c.url);
        auto updater = MakeUpdater();
        // A bad signature or package address does not affect the check; it is judged once the
        // installation starts.
        ASSERT_EQ(Check(*updater), EUpdaterStatus::UpdateAvailable) << c.label;
        EXPECT_EQ(Install(*updater), c.status) << c.label;
        EXPECT_EQ(updater->localManifest.version, "") << c.label;
        updater.reset();
        EXPECT_EQ(server.RequestCount(kPackagePath) - before, c.packageRequests) << c.label;
        ExpectNothingWritten(c.label);
    }
}

// Entries with an unusable name are passed over and the rest is still installed, whereas a link or
// device entry refuses the whole package. Of entries with the same name the first one counts.
TEST_F(UpdaterTest, HostileEntryNamesAreNotWritten)
{
    const std::string absolute = root.File("absolute-evil");
    // Taken literally, "../evil" would land in root beside the program folder, and the absolute
    // name points there too. A backslash is an ordinary character in a Linux file name, so those
    // entries would make oddly named files. Folders and empty files are not created either:
    // "missing-dir", "folder/" and "empty.txt" leave nothing behind.
    const std::string package = Package({
        {"../evil", "x"},
        {absolute, "x"},
        {"a/../../evil", "x"},
        {"..\\evil", "x"},
        {"dir\\evil", "x"},
        {"", "x"},
        {"./quillmarsh", "not the program"},
        {"quillmarsh.old", "not the old program"},
        {"quillmarsh", "new program"},
        {"quillmarsh", "second program entry"},
        {"missing-dir/inner.txt", "x"},
        {"folder/", ""},
        {"empty.txt", ""},
        {"good.txt", "good"},
        // The same file again, by its name and through a folder that links back.
        {"good.txt", "second good"},
        {"here/good.txt", "good through a link"},
        {"here/quillmarsh", "the program through a link"},
        // The installation's own names.
        {".quillmarsh-update-journal", "not a journal"},
        {"here/.quillmarsh-update-12345-Ab12Cd", "not a temporary"},
        // Made on Unix: a regular file is written, a folder (even without its "/") is not.
        {"unix.txt", "unix", S_IFREG | 0644},
        {"unix-folder", "x", S_IFDIR | 0755},
    });
    Publish("v2.4.0", package);
    // The link leads from the program folder back to itself, so "here/good.txt" is good.txt under
    // a second name. Comparing names alone would miss that and let the later entry overwrite the
    // first.
    ASSERT_EQ(symlink(".", (program + "/here").c_str()), 0);
    auto updater = MakeUpdater();
    ASSERT_EQ(Check(*updater), EUpdaterStatus::UpdateAvailable);
    EXPECT_EQ(Install(*updater), EUpdaterStatus::UpdateInstalled);
    updater.reset();

    EXPECT_EQ(Listing(program), (std::map<std::string, std::string>{{"quillmarsh", "new program"},
                                                                    {"quillmarsh.old", kOldProgram},
                                                                    {"good.txt", "good"},
                                                                    {"here", "<dir>"},
                                                                    {"unix.txt", "unix"}}));
    // One level up, where the entries with ".." and the absolute name would have appeared.
    EXPECT_EQ(Listing(root.path),
              (std::map<std::string, std::string>{{"work dir", "<dir>"}, {"program dir", "<dir>"}}));
    EXPECT_EQ(Listing(work).size(), 1u);
    EXPECT_TRUE(fs::exists(work + "/manifest.json"));
}

TEST_F(UpdaterTest, GoodPackageReplacesTheProgramInItsOwnFolder)
{
    WriteFile(program, "notes.txt", "old notes");
    // Unlike the 0600 that a new file gets, so the check below can tell a kept mode from the
    // default.
    chmod((program + "/notes.txt").c_str(), 0640);
    // The working directory holds its own file of the program's name, which must stay as it is.
    WriteFile(work, "quillmarsh", "a file of the user");
    const std::string newProgram = "#!/bin/sh\necho new\n" + std::string(5000, '#');
    Publish("v2.4.0", Package({{"notes.txt", "new notes"}, {"quillmarsh", newProgram}}, true));

    auto updater = MakeUpdater();
    ASSERT_EQ(Check(*updater), EUpdaterStatus::UpdateAvailable);
    EXPECT_EQ(Install(*updater), EUpdaterStatus::UpdateInstalled);
    EXPECT_EQ(updater->TakeStatus(), EUpdaterStatus::None);
    EXPECT_EQ(updater->localManifest.version, "v2.4.0");

    EXPECT_EQ(Listing(program),
              (std::map<std::string, std::string>{
                  {"quillmarsh", newProgram}, {"quillmarsh.old", kOldProgram}, {"notes.txt", "new notes"}}));
    // Each file keeps the mode of the one it replaces.
    EXPECT_EQ(FileMode(ProgramFile()), 0755u);
    EXPECT_EQ(FileMode(program + "/notes.txt"), 0640u);
    // The manifest is saved as soon as the program is in place, before any restart.
    auto workFiles = Listing(work);
    EXPECT_EQ(workFiles.size(), 2u);
    EXPECT_EQ(workFiles["quillmarsh"], "a file of the user");
    Updater::Manifest saved;
    ASSERT_TRUE(saved.LoadFromFile("manifest.json"));
    EXPECT_EQ(saved.version, "v2.4.0");
    EXPECT_EQ(saved.signatureLinux, updater->latestManifest.signatureLinux);
    updater.reset();

    // A first installation, with no program file yet, leaves no ".old".
    fs::remove_all(program);
    fs::create_directory(program);
    // The manifest.json of the first installation now says v2.4.0, yet the update is offered
    // again: the check compares the release with the running version from SetEndpoint, still
    // v2.3.1.
    auto fresh = MakeUpdater();
    ASSERT_EQ(Check(*fresh), EUpdaterStatus::UpdateAvailable);
    EXPECT_EQ(Install(*fresh), EUpdaterStatus::UpdateInstalled);
    EXPECT_EQ(Listing(program),
              (std::map<std::string, std::string>{{"quillmarsh", newProgram}, {"notes.txt", "new notes"}}));
    // With no file to take the mode from, the program gets 0700 and another file 0600.
    EXPECT_EQ(FileMode(ProgramFile()), 0700u);
    EXPECT_EQ(FileMode(program + "/notes.txt"), 0600u);
}

TEST_F(UpdaterTest, OldProgramIsRemovedAtTheNextStart)
{
    WriteFile(program, "quillmarsh.old", "replaced program");
    WriteFile(work, "quillmarsh.old", "a file of the user");
    // Making the updater is enough to remove the replaced program; no check is needed. The file of
    // the same name in the working folder shows that just the program folder is cleaned.
    auto updater = MakeUpdater();
    EXPECT_FALSE(fs::exists(program + "/quillmarsh.old"));
    EXPECT_EQ(TempDir::Read(ProgramFile()), kOldProgram);
    EXPECT_EQ(TempDir::Read(work + "/quillmarsh.old"), "a file of the user");
}

// The files of a package are replaced together or not at all: when writing one of them fails, the
// other keeps its old contents too.
TEST_F(UpdaterTest, FailedWriteKeepsTheOldProgram)
{
    WriteFile(program, "data.bin", "old data");
    // Four times the limit set below, and stored without deflate, so writing the file that holds
    // it must break off.
    const std::string large(64 * 1024, 'L');
    struct Case
    {
        const char* label;
        std::string package;
        std::string directory;
    };
    const Case cases[] = {
        {"program write cut short", Package({{"quillmarsh", large}, {"data.bin", "new data"}}), program},
        {"data write cut short", Package({{"quillmarsh", "new program"}, {"data.bin", large}}), program},
        {"program directory missing", Package({{"quillmarsh", "new program"}}), root.File("nowhere")},
        {"program directory unknown", Package({{"quillmarsh", "new program"}}), ""},
    };

    for (const Case& c : cases)
    {
        Publish("v2.4.0", c.package);
        auto updater = MakeUpdaterIn(c.directory);
        ASSERT_EQ(Check(*updater), EUpdaterStatus::UpdateAvailable) << c.label;
        {
            // The limit ends before the updater is destroyed. A save at exit would therefore
            // succeed and be seen, so the empty work folder shows that none is made after a failed
            // installation.
            FileSizeLimit limit(16 * 1024);
            EXPECT_EQ(Install(*updater), EUpdaterStatus::ProgramWriteFailed) << c.label;
        }
        updater.reset();

        EXPECT_EQ(Listing(program),
                  (std::map<std::string, std::string>{{"quillmarsh", kOldProgram}, {"data.bin", "old data"}}))
            << c.label;
        EXPECT_EQ(FileMode(ProgramFile()), 0755u) << c.label;
        EXPECT_TRUE(Listing(work).empty()) << c.label;
        // A missing program folder is a failure; the updater does not create it.
        EXPECT_FALSE(fs::exists(root.File("nowhere"))) << c.label;
    }
}

TEST_F(UpdaterTest, RelaunchStartsTheNewProgramWithTheManifestSaved)
{
    // A directory name that a shell would take apart.
    const std::string directory = root.File("prog $(touch pwned) ; touch pwned2 'q' \"d\"");
    // If this name passed through a shell, the two touch commands would run and the quotes would
    // be stripped from the path. The loop near the end looks for the files they would make.
    fs::create_directory(directory);
    WriteFile(directory, "quillmarsh", kOldProgram);
    // The new program records how it was started and what manifest it found, then saves a
    // manifest of its own, as a real run of it would.
    const std::string newProgram = "#!/bin/sh\n"
                                   "printf '%s|%s' \"$#\" \"$0\" > started.txt\n"
                                   "cp manifest.json manifest-at-start.json\n"
                                   "printf '{\"version\":\"v2.4.0\",\"skip_this_version\":true}' > manifest.json\n";
    // A program file in the working directory must not be the one started.
    WriteFile(work, "quillmarsh", "#!/bin/sh\necho wrong > started.txt\n");
    // Executable, so that starting the wrong file would succeed and leave "wrong" in started.txt.
    chmod((work + "/quillmarsh").c_str(), 0700);
    Publish("v2.4.0", Package({{"quillmarsh", newProgram}}));

    auto updater = MakeUpdaterIn(directory);
    ASSERT_EQ(Check(*updater), EUpdaterStatus::UpdateAvailable);
    ASSERT_EQ(Install(*updater), EUpdaterStatus::UpdateInstalled);
    // The script records its argument count and the path it was started by, hence the "0|" and the
    // full path below. The files are read right after this call, so the script must have ended
    // when it returns.
    EXPECT_TRUE(RelaunchApplication(directory));

    EXPECT_EQ(TempDir::Read(work + "/started.txt"), "0|" + directory + "/quillmarsh");
    Updater::Manifest atStart;
    // The script's copy of what it found at its start, while the old updater still existed: the
    // manifest was saved by the installation and not by the exit.
    ASSERT_TRUE(atStart.LoadFromFile("manifest-at-start.json"));
    EXPECT_EQ(atStart.version, "v2.4.0");
    EXPECT_EQ(atStart.urlLinux, server.Url(kPackagePath));

    // The old program's exit does not write over what the new one saved.
    const std::string savedByNewProgram = TempDir::Read("manifest.json");
    updater.reset();
    EXPECT_EQ(TempDir::Read("manifest.json"), savedByNewProgram);
    for (const std::string& folder : {root.path, work, directory})
    {
        EXPECT_FALSE(fs::exists(folder + "/pwned")) << folder;
        EXPECT_FALSE(fs::exists(folder + "/pwned2")) << folder;
    }

    EXPECT_FALSE(RelaunchApplication(""));
    EXPECT_FALSE(RelaunchApplication(root.File("nowhere")));
}

TEST(UpdaterProgress, TextForTheUser)
{
    // Megabytes are decimal, with one digit after the point: 64u << 20 is 67108864 bytes and reads
    // as 67.1. With an expected size of 0 the total is left out.
    const std::pair<UpdateProgress, const char*> cases[] = {
        {{0, 0}, "Downloaded 0.0 MB"},
        {{1500000, 0}, "Downloaded 1.5 MB"},
        {{1500000, 40000000}, "Downloaded 1.5 of 40.0 MB"},
        {{64u << 20, 64u << 20}, "Downloaded 67.1 of 67.1 MB"},
    };
    for (const auto& [progress, text] : cases)
        EXPECT_EQ(UpdateProgressText(progress), text);
}

// A package that stops coming fails at the stall limit, not at the whole-transfer limit, its
// progress shown meanwhile; one that keeps coming slowly installs, though it takes longer in all
// than the stall limit. (The drip's pauses are a hundredth of that limit, so no load stretches
// one to it.)
TEST_F(UpdaterTest, PackageDownloadStallsAndProgress)
{
    const std::string package = Package({{"quillmarsh", std::string(3000, 'n')}});
    Publish("v2.4.0", package);
    // Replaces the route that Publish has just set. The server sends 1000 bytes and then holds,
    // while the package is longer than 3000.
    server.Route(kPackagePath, HttpTestResponse::HeldAfter(package, 1000));
    auto updater = MakeUpdater();
    updater->limits.stallSeconds = 1;
    updater->limits.packageSeconds = 30;
    LogCapture log;
    ASSERT_EQ(Check(*updater), EUpdaterStatus::UpdateAvailable);
    ASSERT_TRUE(updater->InstallLatestVersionAsync());
    // The progress is read while the download waits for more. It stands still at 1000 bytes, so it
    // can be compared exactly, and the expected size is already that of the whole package.
    ASSERT_TRUE(PollUntil([&] { return updater->GetPackageProgress().receivedBytes >= 1000; }));
    const UpdateProgress progress = updater->GetPackageProgress();
    EXPECT_EQ(progress.receivedBytes, 1000u);
    EXPECT_EQ(progress.expectedBytes, package.size());
    updater->WaitIdle();
    EXPECT_EQ(updater->TakeStatus(), EUpdaterStatus::PackageDownloadFailed);
    EXPECT_NE(log.Text().find("no data from"), std::string::npos) << log.Text();
    updater.reset();
    ExpectNothingWritten("stalled package");

    // The stored contents alone make 3000 / 16 = 187 drips, and at 20 ms each they take 3.74
    // seconds. That is more than the 2 * 3 / 2 = 3 seconds asserted below, so the transfer as a
    // whole outlasts the stall limit of 2.
    const size_t drip = 16;
    const auto pause = std::chrono::milliseconds(20);
    server.Route(kPackagePath, HttpTestResponse::Drip(package, drip, pause));
    auto patient = MakeUpdater();
    patient->limits.stallSeconds = 2;
    ASSERT_GT(pause * (package.size() / drip), std::chrono::seconds(patient->limits.stallSeconds) * 3 / 2);
    ASSERT_EQ(Check(*patient), EUpdaterStatus::UpdateAvailable);
    // The popup's progress is shown as it comes: the download wakes the loop on the way, not only
    // its end does.
    statusWakes = 0;
    // Set after the check, whose own wake is thus not counted. The end of the installation
    // accounts for one wake, which leaves at least two for the progress.
    patient->SetWakeFunction(&CountStatusWake);
    EXPECT_EQ(Install(*patient), EUpdaterStatus::UpdateInstalled);
    EXPECT_EQ(patient->GetPackageProgress().receivedBytes, package.size());
    EXPECT_GE(statusWakes.load(), 3);
}

// Closing the program while the server holds its answer does not wait for the server.
TEST_F(UpdaterTest, ExitCancelsADownloadUnderWay)
{
    const std::string package = Package({{"quillmarsh", "new program"}});
    for (bool installing : {false, true})
    {
        // Sets both routes afresh, since the first pass leaves the manifest route held.
        Publish("v2.4.0", package);
        const char* held = installing ? kPackagePath : "/releases/manifest.json";
        server.Route(held, HttpTestResponse::Held("never"));
        auto updater = MakeUpdater();
        if (installing)
        {
            server.Route("/releases/manifest.json",
                         HttpTestResponse::Ok(
                             ManifestJson("v2.4.0", server.Url(kPackagePath), SignRelease("v2.4.0", package).c_str())));
            ASSERT_EQ(Check(*updater), EUpdaterStatus::UpdateAvailable);
            ASSERT_TRUE(updater->InstallLatestVersionAsync());
        }
        else
            updater->CheckForUpdatesAsync();
        const int before = server.RequestCount(held);
        // The updater must be waiting for the server before it is destroyed, or no download would
        // be cancelled. The request may have arrived before the count was read, so the wait is for
        // that count, or for 1 if it was 0.
        ASSERT_TRUE(server.WaitForRequests(held, before > 0 ? before : 1));
        // Held for good: an exit that waited for the server would wait for the guard's bound.
        auto destroyed = std::async(std::launch::async, [&updater] { updater.reset(); });
        EXPECT_EQ(destroyed.wait_for(kGateTimeout), std::future_status::ready) << installing;
        // The thread uses updater by reference and must be done with it before the pass ends.
        destroyed.get();
        ExpectNothingWritten(installing ? "cancelled install" : "cancelled check");
    }
}

// "manifest.json" is read only when it is a regular file within the manifest bound: a FIFO of that
// name does not hold up the start, a link or an oversized file is not read.
TEST_F(UpdaterTest, LocalManifestIsReadOnlyAsABoundedRegularFile)
{
    const std::string good = "{\"version\":\"v2.4.0\",\"skip_this_version\":true}";
    const std::string elsewhere = root.File("elsewhere.json");
    WriteFile(root.path, "elsewhere.json", good);
    struct Case
    {
        const char* label;
        // Returns void because the ASSERT macros need that; a failed one leaves the lambda, not
        // the test.
        std::function<void()> plant;
        const char* version;
    };
    // The link's target and the oversized file both begin with valid JSON for v2.4.0, so an empty
    // version is due to the kind or size of the file and not to its contents.
    const Case cases[] = {
        {"regular", [&] { WriteFile(work, "manifest.json", good); }, "v2.4.0"},
        {"fifo", [&] { ASSERT_EQ(mkfifo("manifest.json", 0600), 0); }, ""},
        {"link", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), "manifest.json"), 0); }, ""},
        {"oversized", [&] { WriteFile(work, "manifest.json", good + std::string(kUpdateManifestMaxBytes, ' ')); }, ""},
    };
    for (const Case& c : cases)
    {
        fs::remove(work + "/manifest.json");
        c.plant();
        // Opening a FIFO for reading normally waits for a writer. On a thread of its own, such a
        // wait becomes a reported failure and does not hang the test.
        auto made = std::async(std::launch::async, [this] { return MakeUpdater(); });
        if (made.wait_for(kGateTimeout) != std::future_status::ready)
        {
            ADD_FAILURE() << c.label << ": the start waits on manifest.json";
            // A writer that comes and goes ends the reader's wait.
            close(open("manifest.json", O_WRONLY | O_NONBLOCK));
        }
        EXPECT_EQ(made.get()->localManifest.version, c.version) << c.label;
    }
}

// The local manifest is written through a temporary file: a full disk leaves the old one whole,
// and a planted link is refused, its target untouched.
TEST_F(UpdaterTest, LocalManifestIsReplacedWholeAndNeverThroughALink)
{
    const std::string old = "{\"version\":\"v2.0.0\"}";
    // The release equals the running version, so a check ends in UpToDate and destroying the
    // updater then saves the manifest. The resets below are such saves.
    Publish("v2.3.1", "unused");
    WriteFile(work, "manifest.json", old);
    auto updater = MakeUpdater();
    ASSERT_EQ(Check(*updater), EUpdaterStatus::UpToDate);
    {
        // Far fewer bytes than the manifest needs, so the save breaks off. That one file is left
        // afterwards shows that the temporary was removed too.
        FileSizeLimit limit(8);
        updater.reset();
    }
    EXPECT_EQ(TempDir::Read("manifest.json"), old);
    EXPECT_EQ(Listing(work).size(), 1u);

    const std::string victim = root.File("victim");
    WriteFile(root.path, "victim", "the user's file");
    fs::remove("manifest.json");
    ASSERT_EQ(symlink(victim.c_str(), "manifest.json"), 0);
    // Capturing starts after the first failed save, so the message found below belongs to the
    // refused link.
    LogCapture log;
    updater = MakeUpdater();
    ASSERT_EQ(Check(*updater), EUpdaterStatus::UpToDate);
    updater.reset();
    EXPECT_EQ(TempDir::Read(victim), "the user's file");
    EXPECT_TRUE(fs::is_symlink("manifest.json"));
    EXPECT_NE(log.Text().find("manifest.json not written"), std::string::npos) << log.Text();

    // Without the link the same save goes through.
    fs::remove("manifest.json");
    updater = MakeUpdater();
    ASSERT_EQ(Check(*updater), EUpdaterStatus::UpToDate);
    updater.reset();
    Updater::Manifest saved;
    ASSERT_TRUE(saved.LoadFromFile("manifest.json"));
    EXPECT_EQ(saved.version, "v2.3.1");
}

// The old temporaries of what the program writes there go at the start: the local manifest's in the
// working folder, an installation's in the program folder. Those of a running process, recent ones
// and those of other files stay.
TEST_F(UpdaterTest, StartRemovesStaleTemporaries)
{
    const std::string gone = std::to_string(DeadProcessId());
    const std::string own = std::to_string(getpid());
    // The cases of an ended process need a real process id; with -1 in the names they would prove
    // nothing.
    ASSERT_NE(gone, "-1");
    // A file that must stay lacks one condition for removal: it is recent, its process still runs,
    // or its name belongs to something else, such as scene.json. The last name has the update
    // prefix in its middle, so the prefix has to match from the start.
    const struct
    {
        std::string folder;
        std::string name;
        bool old;
        bool removed;
    } files[] = {
        {work, "manifest.json.saving-" + gone + "-1", true, true},
        {work, "manifest.json.saving-" + gone + "-2", false, false},
        {work, "manifest.json.saving-" + own + "-3", true, false},
        {work, "scene.json.saving-" + gone + "-4", true, false},
        {program, ".quillmarsh-update-" + gone + "-Ab12Cd", true, true},
        {program, ".quillmarsh-update-" + gone + "-Qr56St", false, false},
        {program, ".quillmarsh-update-" + own + "-Xy34Zw", true, false},
        {program, "photo.quillmarsh-update-" + gone + "-backup", true, false},
    };
    std::map<std::string, std::string> keptWork;
    std::map<std::string, std::string> keptProgram = {{"quillmarsh", kOldProgram}};
    for (const auto& file : files)
    {
        WriteFile(file.folder, file.name, file.name);
        // Files marked old are dated 60 seconds past the limit; the others keep the time they were
        // written.
        ASSERT_TRUE(!file.old || Backdate(file.folder + "/" + file.name, kStaleTemporarySeconds + 60)) << file.name;
        if (!file.removed)
            (file.folder == work ? keptWork : keptProgram)[file.name] = file.name;
    }
    // The updater is destroyed at once. No check was made, so its exit saves no manifest and the
    // work folder holds the kept files alone.
    MakeUpdater();
    EXPECT_EQ(Listing(work), keptWork);
    EXPECT_EQ(Listing(program), keptProgram);
}
