#pragma once

// The sixteen icons of the image buttons, 36 x 36 white on transparent, embedded as PNG images.
enum class EIcon : int
{
    MapPinEdit = 0,
    Layers = 1,
    Aperture = 2,
    Gear = 3,
    Download = 4,
    Mountains = 5,
    Wrench = 6,
    Play = 7,
    Pause = 8,
    Copy = 9,
    Plus = 10,
    SelectArea = 11,
    ChevronUp = 12,
    ChevronDown = 13,
    Trash = 14,
    Camera = 15,
};
