/*
 * Forwards control operations, window-menu items and the modal run to the owned DialogHost, and
 * turns the events that come back into handler calls. Notifications arrive in OnCommand, which
 * tries the derived dialog's message map before its own defaults. Closing runs from OnClose
 * through Default to EndDialog, so a derived class can step in at OnClose.
 */
#include "platform/CDialogEx.h"

#include "res/Resource.h"

// The host receives a reference to this object while the derived part is not yet built; a null
// owner is passed on as a null host.
CDialogEx::CDialogEx(const DialogTemplate& dialogTemplate, CDialogEx* owner)
    : host(CreateDialogHost(dialogTemplate, *this, owner ? owner->host.get() : nullptr))
{
}

CDialogEx::~CDialogEx() = default;

void CDialogEx::Create()
{
    host->Create();
}

int CDialogEx::DoModal()
{
    return host->DoModal();
}

void CDialogEx::EndDialog(int result)
{
    host->EndDialog(result);
}

void CDialogEx::Default()
{
    EndDialog(IDCANCEL);
}

std::u16string CDialogEx::GetDlgItemText(int id)
{
    return host->GetDlgItemText(id);
}

void CDialogEx::SetDlgItemText(int id, const std::u16string& text)
{
    host->SetDlgItemText(id, text);
}

void CDialogEx::AppendDlgItemText(int id, const std::u16string& text)
{
    host->AppendDlgItemText(id, text);
}

void CDialogEx::EnableDlgItem(int id, bool enable)
{
    host->EnableDlgItem(id, enable);
}

int32_t CDialogEx::IsDlgButtonChecked(int id)
{
    return host->IsDlgButtonChecked(id);
}

void CDialogEx::MessageBox(const std::u16string& text)
{
    host->MessageBox(text);
}

void CDialogEx::ScrollToEnd(int id)
{
    host->ScrollToEnd(id);
}

void CDialogEx::AppendWindowMenuItem(uint32_t command, const std::u16string& text)
{
    host->AppendWindowMenuItem(command, text);
}

void CDialogEx::OnCommand(int id, int notification)
{
    const MessageMap map = GetMessageMap();
    // The first matching entry wins, so an entry for a click on IDOK or IDCANCEL replaces the
    // default below.
    for (size_t i = 0; i < map.count; ++i) {
        const MessageMapEntry& entry = map.entries[i];
        if (entry.id == id && entry.notification == notification) {
            (this->*entry.handler)();
            return;
        }
    }
    // Cancel (also what the dialog manager makes of Escape and Ctrl+Break) is the close
    // request: the dialog decides in OnClose when it ends.
    if (notification == BN_CLICKED && id == IDCANCEL)
        OnClose();
    else if (notification == BN_CLICKED && id == IDOK)
        EndDialog(id);
}

void CDialogEx::OnSysCommand(uint32_t command, intptr_t)
{
    host->DefaultSysCommand(command);
}

void CDialogEx::OnClose()
{
    Default();
}
