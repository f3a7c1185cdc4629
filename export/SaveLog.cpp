// Placeholder until the exporters land; replaced by the real implementation.
#include "export/SaveLog.h"
void SaveOutputLog(QWidget*, ControlOps&) {}
