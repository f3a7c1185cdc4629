// Save: the output box's text into a file the user picks, under a time-stamped name.
#pragma once
class ControlOps;
class QWidget;

void SaveOutputLog(QWidget* owner, ControlOps& dialog);
