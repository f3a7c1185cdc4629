// Copy, Copy IP and Clear: the box's text, converted to narrow bytes, onto the clipboard.
#pragma once
class ControlOps;

// Puts the whole text of `box` on the desktop clipboard, converted by WideToAnsi.
void CopyBoxToClipboard(ControlOps& dialog, int box);
// Empties the output box; nothing else.
void ClearOutputBox(ControlOps& dialog);
