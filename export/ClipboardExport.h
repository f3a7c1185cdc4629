// Copy, Copy IP and Clear: the box's text, converted to narrow bytes, onto the clipboard.
#pragma once
#include <string>
class ControlOps;

// Puts the whole text of `box` on the desktop clipboard, converted by WideToAnsi.
void CopyBoxToClipboard(ControlOps& dialog, int box);
// Empties the output box; nothing else.
void ClearOutputBox(ControlOps& dialog);

// Replaces everything the clipboard (the CLIPBOARD selection under X11) held with these
// bytes as UTF-8 text, exactly as given: an empty string leaves an empty text.
void PutTextOnClipboard(const std::string& bytes);
