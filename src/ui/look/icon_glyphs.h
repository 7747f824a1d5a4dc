#pragma once

// The icons and the glyphs of the icon font they are drawn from, shared by the program and the
// build-time tool that renders them. The free solid font has no aperture, edit-pin or
// select-area glyph: those take the nearest free ones (camera lens, map pin, expand).
constexpr int kIconCount = 16;
constexpr int kIconSize = 36;

// In EIcon order.
constexpr int kIconGlyphs[kIconCount] = {
    0xF276, // MapPinEdit: map-pin
    0xF5FD, // Layers: layer-group
    0xF083, // Aperture: camera-retro
    0xF013, // Gear: gear
    0xF019, // Download: download
    0xF6FC, // Mountains: mountain
    0xF0AD, // Wrench: wrench
    0xF04B, // Play: play
    0xF04C, // Pause: pause
    0xF0C5, // Copy: copy
    0x002B, // Plus: plus
    0xF065, // SelectArea: expand
    0xF077, // ChevronUp: chevron-up
    0xF078, // ChevronDown: chevron-down
    0xF1F8, // Trash: trash
    0xF030, // Camera: camera
};
