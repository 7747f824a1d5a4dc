#pragma once

// The scene the program starts with, in the scene file's form: eleven layers of the vector tile
// service over lower Manhattan at zoom 14, with their materials, sky and render settings.
extern const char* const DefaultSceneJson;
