#pragma once

#include "scene/scene_desc.h"

#include <cstdint>
#include <string>

// Reading and writing scene files for the file actions. Scene files are outside input: their size
// is bounded before they are read, and the values that size work or memory are bounded before the
// scene is used.

// Larger files are refused unread (the built-in default scene is under 7 KB).
constexpr int64_t kMaxSceneFileBytes = 16 * 1024 * 1024;
// Bounds of the loaded render settings and selection: the settings window's and map actions
// window's ranges, and the renderer's depth limit.
constexpr float kMinLoadedResolution = 256.0f;
constexpr float kMaxLoadedResolution = 8096.0f;
constexpr int32_t kMinLoadedSamples = 1;
constexpr int32_t kMaxLoadedSamples = 1024;
constexpr int32_t kMaxLoadedDepth = 16;
constexpr int32_t kMaxLoadedZoom = 16;
// The path tracer renders one screen tile a frame: more tiles make a pass last longer, not the
// image better, and the settings window offers no control to undo a file's choice.
constexpr float kMaxLoadedTiles = 64.0f;

// Holds the loaded scene's resolution, screen tiles (whole numbers within [1, kMaxLoadedTiles] and at
// most one per pixel), sample count, path depth and selection zoom to the bounds above. False, with
// the reason in error, when the selection's corners are not finite; the scene must then not be
// used. A selection of more tiles than the tiler can hold is kept: tiling it is refused aloud.
bool BoundLoadedScene(SceneDesc& scene, std::string& error);

// A fresh description read from the file and bounded. False, with the reason in error (and a log
// line), when the file is not a regular file, is larger than kMaxSceneFileBytes, does not read or
// parse as a scene, holds none of a scene's members at its root, or is refused by BoundLoadedScene;
// scene is then unchanged.
bool LoadSceneFile(const std::string& path, SceneDesc& scene, std::string& error);

// Writes the scene to a temporary file beside the target and renames it over the target, so the
// target is either the old file or the whole new one, never a part (see FileReplace: old
// temporaries that killed saves of the target left are removed first). An existing target keeps
// its permission bits; one that is not a regular file is refused. Only what LoadSceneFile reads
// back is written: false, with the reason in error (and a log line), when the text cannot be made,
// would be larger than kMaxSceneFileBytes or holds lists past the description's bounds, or any
// step fails; nothing is written then, and the temporary file is removed.
bool SaveSceneFile(const std::string& path, const SceneDesc& scene, std::string& error);
