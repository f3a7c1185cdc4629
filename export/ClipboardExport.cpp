#include "export/ClipboardExport.h"

#include "platform/ControlOps.h"
#include "platform/TextCodec.h"
#include "res/Resource.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

void PutTextOnClipboard(const std::string& bytes)
{
    // Without a GUI application there is no clipboard to own.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    // The bytes go in as raw data of both text types, so that Qt hands them out unchanged
    // (setText would go through QString and let the platform re-encode the line ends).
    const QByteArray data(bytes.data(), qsizetype(bytes.size()));
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("text/plain;charset=utf-8"), data);
    mime->setData(QStringLiteral("text/plain"), data);
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

void CopyBoxToClipboard(ControlOps& dialog, int box)
{
    // Read and converted before the clipboard is touched.
    const std::string bytes = WideToAnsi(dialog.GetDlgItemText(box));
    PutTextOnClipboard(bytes);
}

void ClearOutputBox(ControlOps& dialog)
{
    dialog.SetDlgItemText(IDC_OUTPUT, u"");
}
