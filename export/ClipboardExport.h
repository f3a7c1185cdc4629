// Copy, Copy IP and Clear: the box's text, converted to narrow bytes, onto the clipboard.
#pragma once
class ControlOps;
class Clipboard;

// Puts the whole text of `box` on the clipboard, converted by WideToAnsi.
void CopyBoxToClipboard(ControlOps& dialog, Clipboard& clipboard, int box);
// Empties the output box; nothing else.
void ClearOutputBox(ControlOps& dialog);
