#pragma once

// The interface's style and colours (a grey theme with blue tabs), set once after the Dear ImGui
// context is created.
void ApplyUiStyle();

// The padding, spacing and rounding of popups and the menu bar, pushed around their drawing; each
// Push needs its Pop in the same frame.
void PushDialogStyle();
void PopDialogStyle();
