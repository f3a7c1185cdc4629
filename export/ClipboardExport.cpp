// Placeholder until the exporters land; replaced by the real implementation.
#include "export/ClipboardExport.h"
void CopyBoxToClipboard(ControlOps&, int) {}
void ClearOutputBox(ControlOps&) {}
