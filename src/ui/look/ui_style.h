#pragma once

// The interface's style and colours (a grey theme with blue tabs), set once after the Dear ImGui
// context is created.
void ApplyUiStyle();

// The grey of the windows' background, which the window is cleared to before each frame's
// interface: the gaps between the windows show it.
constexpr float kWindowBackgroundGrey = 0.18f;

// The padding, spacing and rounding of popups and the menu bar, pushed around their drawing; each
// Push needs its Pop in the same frame.
void PushDialogStyle();
void PopDialogStyle();
