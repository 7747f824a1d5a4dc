#pragma once

#include <cstdint>

// The updater's report to the user interface, one byte.
enum class EUpdaterStatus : uint8_t
{
    None = 0,
    ManifestDownloadFailed = 1,
    PackageDownloadFailed = 2,
    ProgramWriteFailed = 3,
    PackageInvalid = 4,
    ManifestParseFailed = 5,
    VersionSkipped = 6,
    VersionParseFailed = 7,
    UpdateAvailable = 8,
    UpdateInstalled = 9,
    UpToDate = 10,
    PackageEntryNotAFile = 11,
    PackageEntryUnreadable = 12,
};
