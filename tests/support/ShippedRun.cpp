/*
 * Drives one CNelvarDlg by way of its headless host, so a test can press, read and wait as a user
 * would. The constructor makes the dialog, picks up its host, hands over the network and then
 * creates the window. The members that follow go to the host for controls, messages and events,
 * and to the dialog for its worker and samples. Waiting is done by pumping the host's interface
 * queue.
 */
#include "tests/support/ShippedRun.h"

#include "dialog/CNelvarDlg.h"
#include "platform/TextCodec.h"
#include "res/Resource.h"
#include "tests/support/HeadlessDialogHost.h"

ShippedRun::ShippedRun(EngineIo* io) : dialog(std::make_unique<CNelvarDlg>())
{
    // Asked for after the initialiser list has made the dialog, so the latest host is this
    // dialog's.
    host = HeadlessDialogHost::Latest();
    dialog->threadContext.io = io;
    dialog->Create();
    host->ClearEvents();
}

ShippedRun::~ShippedRun()
{
    if (dialog->HasWorker()) {
        // The same button starts a run when it reads "Ping", so it is pressed only while it reads
        // "Stop".
        if (host->Text(IDC_PING) == u"Stop")
            PressPingStop();
        PumpUntil([this] { return !dialog->HasWorker(); }, 10000);
    }
}

void ShippedRun::SetText(int id, const std::u16string& text)
{
    host->SetText(id, text);
}

void ShippedRun::SetText(int id, const std::string& utf8)
{
    host->SetText(id, AnsiToWide(utf8));
}

void ShippedRun::SetChecked(int id, bool checked)
{
    host->SetChecked(id, checked);
}

std::u16string ShippedRun::Text(int id)
{
    return host->Text(id);
}

std::string ShippedRun::TextUtf8(int id)
{
    return WideToAnsi(host->Text(id));
}

std::string ShippedRun::Output()
{
    return TextUtf8(IDC_OUTPUT);
}

bool ShippedRun::IsEnabled(int id)
{
    return host->IsEnabled(id);
}

std::vector<std::u16string> ShippedRun::MessageBoxes()
{
    return host->MessageBoxes();
}

std::vector<std::string> ShippedRun::Events()
{
    return host->Events();
}

void ShippedRun::ClearEvents()
{
    host->ClearEvents();
}

void ShippedRun::OnMessageBox(std::function<void(const std::u16string&)> call)
{
    host->onMessageBox = std::move(call);
}

bool ShippedRun::Run(int timeoutMs)
{
    PressPingStop();
    return PumpUntil([this] { return Idle(); }, timeoutMs);
}

void ShippedRun::PressPingStop()
{
    host->Click(IDC_PING);
}

bool ShippedRun::PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    return host->ui.PumpUntil(done, timeoutMs);
}

bool ShippedRun::Idle()
{
    return !dialog->HasWorker() && host->Text(IDC_PING) == u"Ping";
}

bool ShippedRun::HasWorker()
{
    return dialog->HasWorker();
}

void ShippedRun::Close()
{
    host->CloseRequest();
}

RunSamples& ShippedRun::GraphRecord()
{
    return dialog->Samples();
}
