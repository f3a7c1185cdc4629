#include "dialog/CNelvarDlg.h"

#include <iterator>

#include "app/CAboutDlg.h"
#include "app/ResourceStrings.h"
#include "dialog/DialogTables.h"
#include "dialog/InputValidation.h"
#include "dialog/MainDialogTemplate.h"
#include "dialog/WebLaunchers.h"
#include "engine/EngineIo.h"
#include "export/ClipboardExport.h"
#include "export/SaveLog.h"
#include "platform/Desktop.h"
#include "platform/TextCodec.h"
#include "res/Resource.h"
#include "res/Version.h"
#include "dialog/OutputBox.h"
#include "run/RunAssembly.h"

namespace {

const CDialogEx::MessageMapEntry MESSAGE_MAP[] = {
    {IDC_PING, BN_CLICKED, CDialogEx::On(&CNelvarDlg::OnPingStop)},
    {IDC_CLEAR, BN_CLICKED, CDialogEx::On(&CNelvarDlg::OnClear)},
    {IDC_ONLINE_HELP, BN_CLICKED, CDialogEx::On(&CNelvarDlg::OnOnlineHelp)},
    {IDC_CHECK_UPDATE, BN_CLICKED, CDialogEx::On(&CNelvarDlg::OnCheckUpdate)},
    {IDC_GO, BN_CLICKED, CDialogEx::On(&CNelvarDlg::OnGo)},
    {IDC_LOGO, STN_CLICKED, CDialogEx::On(&CNelvarDlg::OnLogoClicked)},
    {IDC_QUICK_LAUNCH, BN_CLICKED, CDialogEx::On(&CNelvarDlg::OnQuickLaunch)},
    {IDC_COPY, BN_CLICKED, CDialogEx::On(&CNelvarDlg::OnCopy)},
    {IDC_TTL, EN_CHANGE, CDialogEx::On(&CNelvarDlg::OnNumberFieldChange)},
    {IDC_BYTES, EN_CHANGE, CDialogEx::On(&CNelvarDlg::OnNumberFieldChange)},
    {IDC_TIMEOUT, EN_CHANGE, CDialogEx::On(&CNelvarDlg::OnNumberFieldChange)},
    {IDC_INTERVAL, EN_CHANGE, CDialogEx::On(&CNelvarDlg::OnNumberFieldChange)},
    {IDC_SAVE, BN_CLICKED, CDialogEx::On(&CNelvarDlg::OnSave)},
    {IDC_COPY_IP, BN_CLICKED, CDialogEx::On(&CNelvarDlg::OnCopyIp)},
};

}  // namespace

CNelvarDlg::CNelvarDlg() : CDialogEx(MAIN_DIALOG_TEMPLATE) {}

// Members go in reverse order: the run control shuts its gate before the window goes, and
// a worker still alive touches it no more.
CNelvarDlg::~CNelvarDlg() = default;

CDialogEx::MessageMap CNelvarDlg::GetMessageMap() const
{
    return {MESSAGE_MAP, std::size(MESSAGE_MAP)};
}

bool CNelvarDlg::OnInitDialog()
{
    CDialogEx::OnInitDialog();

    // A separator, then the About entry; the graph's entry follows it.
    const std::u16string about = AnsiToWide(LoadResourceString(IDS_ABOUTBOX));
    if (!about.empty()) {
        AppendWindowMenuItem(0, std::u16string());
        AppendWindowMenuItem(IDM_ABOUTBOX, about);
    }
    AppendWindowMenuItem(IDM_GRAPH, AnsiToWide(LoadResourceString(IDS_GRAPH)));
    if (Host().OffersWatchWindow()) {
        AppendWindowMenuItem(IDM_WATCH, AnsiToWide(LoadResourceString(IDS_WATCH)));
        if (watchAtStart)
            Host().OpenWatchWindow(*watchAtStart);
    }

    // One icon for both sizes. While the window is minimised, the desktop draws it.
    SetIcon(IDR_MAINFRAME);
    Host().SetFrameBitmap(IDC_LOGO, IDB_LOGO);

    for (const StartValue& start : START_VALUES)
        SetDlgItemInt(start.box, start.value);

    SetDlgItemText(IDC_VERSION, AnsiToWide(NELVAR_SHORT_VERSION));
    SetDlgItemText(IDC_POWERBY, AnsiToWide(MakerSiteHost));
    SetDlgItemText(IDC_PARTNER, AnsiToWide(PartnerSiteHost));

    for (const ToolTip& tip : TOOL_TIPS) {
        if (!Host().SetToolTip(tip.control, tip.text))
            return true;  // no tooltips: the dialog is idle as the template made it
    }

    SetRunningState(0);
    return true;
}

bool CNelvarDlg::PreTranslateMessage(const KeyMessage& message)
{
    // Escape is swallowed whichever control has the focus: it must not end the dialog.
    return message.message == KEY_DOWN_MESSAGE && message.virtualKey == KEY_ESCAPE;
}

void CNelvarDlg::OnSysCommand(uint32_t command, intptr_t parameter)
{
    switch (command & 0xFFF0) {
    case IDM_ABOUTBOX: {
        CAboutDlg about;
        about.DoModal();
        return;
    }
    case IDM_GRAPH:
        Host().OpenRoundTripGraph(samples);
        return;
    case IDM_WATCH:
        Host().OpenWatchWindow({});
        return;
    default:
        CDialogEx::OnSysCommand(command, parameter);
    }
}

void CNelvarDlg::SetRunningState(int32_t state)
{
    running.store(state);
    for (int input : RUN_INPUTS)
        EnableDlgItem(input, state == 0);
    SetDlgItemText(IDC_PING, state == 0 ? u"Ping" : u"Stop");
}

std::u16string CNelvarDlg::GetDlgItemText(int id)
{
    if (id == IDC_OUTPUT)
        runControl.TakeReport();
    return CDialogEx::GetDlgItemText(id);
}

void CNelvarDlg::SetDlgItemText(int id, const std::u16string& text)
{
    // A Clear removes what was written before it; the lines after it follow it.
    if (id == IDC_OUTPUT)
        runControl.TakeReport();
    CDialogEx::SetDlgItemText(id, text);
}

void CNelvarDlg::OnPingStop()
{
    runControl.OnPingStop();
}

WorkerBody CNelvarDlg::PrepareRun()
{
    // The settings are read here, on the interface thread, when the run starts. The body
    // keeps only them, the network and its share of the samples: the dialog may be gone
    // before the worker ends.
    const PingParameters parameters = ReadPingParameters(*this);
    EngineIo* io = threadContext.io ? threadContext.io : &SystemEngineIo();
    std::shared_ptr<RunSamples> record = samples;
    return [parameters, io, record](ControlOps& dialog, StopSignal& stop) {
        OutputBoxWriter box(dialog);
        RunAssembly run(parameters);
        run.Report(box);
        run.Listen(*record);
        run.Run(*io, stop);
    };
}

void CNelvarDlg::OnClose()
{
    runControl.OnClose();
}

void CNelvarDlg::EndAfterClose()
{
    // Neither a save nor an About dialog may outlive the window: they end as if cancelled.
    Host().EndOwnedDialogs();
    Default();
}

void CNelvarDlg::OnNumberFieldChange()
{
    CheckNumberFields(*this);
}

void CNelvarDlg::OnClear()
{
    ClearOutputBox(*this);
    // The graph's requests go with the report's lines, and so does their memory.
    samples->Clear();
}

void CNelvarDlg::OnCopy()
{
    CopyBoxToClipboard(*this, GetDesktop().clipboard, IDC_OUTPUT);
}

void CNelvarDlg::OnCopyIp()
{
    CopyBoxToClipboard(*this, GetDesktop().clipboard, IDC_FAST_IP);
}

void CNelvarDlg::OnSave()
{
    SaveOutputLog(*this, GetDesktop().saveDialogs, GetDesktop().files);
}

void CNelvarDlg::OnOnlineHelp()
{
    LaunchWebButton(IDC_ONLINE_HELP, *this, GetDesktop().urls);
}

void CNelvarDlg::OnCheckUpdate()
{
    LaunchWebButton(IDC_CHECK_UPDATE, *this, GetDesktop().urls);
}

void CNelvarDlg::OnGo()
{
    LaunchWebButton(IDC_GO, *this, GetDesktop().urls);
}

void CNelvarDlg::OnLogoClicked()
{
    LaunchWebButton(IDC_LOGO, *this, GetDesktop().urls);
}

void CNelvarDlg::OnQuickLaunch()
{
    LaunchWebButton(IDC_QUICK_LAUNCH, *this, GetDesktop().urls);
}
