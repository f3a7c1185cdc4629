/*
 * Hands the text of a dialog box to the clipboard as narrow bytes, and empties the output box by
 * setting an empty text.
 */
#include "export/ClipboardExport.h"

#include "platform/ControlOps.h"
#include "platform/Desktop.h"
#include "platform/TextCodec.h"
#include "res/Resource.h"

void CopyBoxToClipboard(ControlOps& dialog, Clipboard& clipboard, int box)
{
    // Read and converted before the clipboard is touched.
    const std::string bytes = WideToAnsi(dialog.GetDlgItemText(box));
    clipboard.PutText(bytes);
}

void ClearOutputBox(ControlOps& dialog)
{
    dialog.SetDlgItemText(IDC_OUTPUT, u"");
}
