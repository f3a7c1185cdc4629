#include "dialog/CNelvarDlg.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QKeyEvent>
#include <iterator>

#include "app/CAboutDlg.h"
#include "app/ResourceStrings.h"
#include "dialog/InputValidation.h"
#include "dialog/MainDialogTemplate.h"
#include "dialog/WebLaunchers.h"
#include "export/ClipboardExport.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"
#include "export/SaveLog.h"
#include "platform/qt/Controls.h"
#include "platform/qt/LogoFrame.h"
#include "res/Resource.h"
#include "run/ReportWriter.h"
#include "run/RunEvents.h"
#include "res/Version.h"

#ifdef NELVAR_ART_RESOURCES
static void InitArtResources()
{
    Q_INIT_RESOURCE(nelvar);
}
#else
static void InitArtResources() {}
#endif

namespace {

struct MessageMapEntry {
    int id;
    int notification;
    void (CNelvarDlg::*handler)();
};

const MessageMapEntry MESSAGE_MAP[] = {
    {IDC_PING, BN_CLICKED, &CNelvarDlg::OnPingStop},
    {IDC_CLEAR, BN_CLICKED, &CNelvarDlg::OnClear},
    {IDC_ONLINE_HELP, BN_CLICKED, &CNelvarDlg::OnOnlineHelp},
    {IDC_CHECK_UPDATE, BN_CLICKED, &CNelvarDlg::OnCheckUpdate},
    {IDC_GO, BN_CLICKED, &CNelvarDlg::OnGo},
    {IDC_LOGO, STN_CLICKED, &CNelvarDlg::OnLogoClicked},
    {IDC_QUICK_LAUNCH, BN_CLICKED, &CNelvarDlg::OnQuickLaunch},
    {IDC_COPY, BN_CLICKED, &CNelvarDlg::OnCopy},
    {IDC_TTL, EN_CHANGE, &CNelvarDlg::OnNumberFieldChange},
    {IDC_BYTES, EN_CHANGE, &CNelvarDlg::OnNumberFieldChange},
    {IDC_TIMEOUT, EN_CHANGE, &CNelvarDlg::OnNumberFieldChange},
    {IDC_INTERVAL, EN_CHANGE, &CNelvarDlg::OnNumberFieldChange},
    {IDC_SAVE, BN_CLICKED, &CNelvarDlg::OnSave},
    {IDC_COPY_IP, BN_CLICKED, &CNelvarDlg::OnCopyIp},
};

struct StartValue {
    int box;
    int32_t value;
};

// Written one after the other; each write runs the range checks with the later boxes
// still empty, which read as 0 and pass.
const StartValue START_VALUES[] = {
    {IDC_TTL, 128}, {IDC_BYTES, 32}, {IDC_COUNT, 4}, {IDC_TIMEOUT, 5000}, {IDC_INTERVAL, 500},
};

struct ToolTip {
    int control;
    const char* text;
};

const ToolTip TOOL_TIPS[] = {
    {IDC_TIMEOUT, "Time to wait for a response, in milliseconds."},
    {IDC_PING, "To start or stop ping"},
    {IDC_TTL, "Set the IP Time to Live"},
    {IDC_BYTES, "Specifies the number of data bytes to be sent"},
    {IDC_INTERVAL, "Wait interval milliseconds between sending each packet"},
    {IDC_COUNT, "Stop after sending count ECHO_REQUEST packets"},
    {IDC_DF, "Don't Fragment"},
};

std::u16string Utf16(const char* text)
{
    return ToU16String(QString::fromUtf8(text));
}

// The project's art at 16 and 32 pixels; Qt picks the size the window manager asks for.
QIcon LoadMainIcon()
{
    QIcon loaded;
    for (const char* path : {":/res/nelvar16.png", ":/res/nelvar32.png"})
        if (QFile::exists(QString::fromLatin1(path)))
            loaded.addFile(QString::fromLatin1(path));
    return loaded;
}

}  // namespace

CNelvarDlg::CNelvarDlg(QWidget* parent) : CDialogEx(MAIN_DIALOG_TEMPLATE, parent)
{
    InitArtResources();
    icon = LoadMainIcon();
}

// Members go in reverse order: the run control shuts its gate before the widgets go, and
// a worker still alive touches them no more.
CNelvarDlg::~CNelvarDlg() = default;

bool CNelvarDlg::OnInitDialog()
{
    CDialogEx::OnInitDialog();

    // The window manager owns the real window menu; ours is the dialog's context menu.
    const QString aboutText = QString::fromUtf8(LoadResourceString(IDS_ABOUTBOX));
    if (!aboutText.isEmpty()) {
        AppendWindowMenuItem(0, QString());
        AppendWindowMenuItem(IDM_ABOUTBOX, aboutText);
    }

    // One icon for both sizes. While the window is minimised, the window manager draws it.
    setWindowIcon(icon);

    for (const StartValue& start : START_VALUES)
        SetDlgItemInt(start.box, start.value);

    SetDlgItemText(IDC_VERSION, Utf16(NELVAR_SHORT_VERSION));
    SetDlgItemText(IDC_POWERBY, Utf16(MakerSiteHost));
    SetDlgItemText(IDC_PARTNER, Utf16(PartnerSiteHost));

    // Qt's tooltips watch the mouse by themselves; nothing needs relaying.
    for (const ToolTip& tip : TOOL_TIPS)
        if (QWidget* control = GetDlgItem(tip.control))
            control->setToolTip(QString::fromUtf8(tip.text));

    SetRunningState(0);
    return true;
}

QWidget* CNelvarDlg::CreateFrame(const ControlTemplate& control)
{
    if (control.id == IDC_LOGO)
        return CreateLogoFrame(this, [this] { OnCommand(IDC_LOGO, STN_CLICKED); });
    return CDialogEx::CreateFrame(control);
}

void CNelvarDlg::OnCommand(int id, int notification)
{
    for (const MessageMapEntry& entry : MESSAGE_MAP) {
        if (entry.id == id && entry.notification == notification) {
            (this->*entry.handler)();
            return;
        }
    }
}

bool CNelvarDlg::PreTranslateMessage(QObject*, QEvent* event)
{
    // Escape is swallowed whichever control has the focus: it must not end the dialog.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        return true;
    return false;
}

void CNelvarDlg::OnSysCommand(uint32_t command, intptr_t parameter)
{
    if ((command & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.DoModal();
        return;
    }
    CDialogEx::OnSysCommand(command, parameter);
}

void CNelvarDlg::SetRunningState(int32_t state)
{
    running.store(state);
    for (int input : RUN_INPUTS)
        EnableDlgItem(input, state == 0);
    SetDlgItemText(IDC_PING, state == 0 ? u"Ping" : u"Stop");
}

void CNelvarDlg::OnPingStop()
{
    runControl.OnPingStop();
}

WorkerBody CNelvarDlg::PrepareRun()
{
    // The settings are read here, on the interface thread, when the run starts. The body
    // keeps only them and the network: the dialog may be gone before the worker ends.
    const PingParameters parameters = ReadPingParameters(*this);
    EngineIo* io = threadContext.io ? threadContext.io : &SystemEngineIo();
    return [parameters, io](ControlOps& dialog, StopSignal& stop) {
        ReportWriter writer(dialog);
        RunListenerSet listeners;
        listeners.Add(writer);
        RunPing(parameters, *io, stop, listeners);
    };
}

void CNelvarDlg::OnClose()
{
    runControl.OnClose();
}

void CNelvarDlg::EndAfterClose()
{
    // Neither a save nor an About dialog may outlive the window: they end as if cancelled.
    for (QDialog* child : findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible())
            child->reject();
    Default();
}

void CNelvarDlg::OnNumberFieldChange()
{
    CheckNumberFields(*this);
}

void CNelvarDlg::OnClear()
{
    ClearOutputBox(*this);
}

void CNelvarDlg::OnCopy()
{
    CopyBoxToClipboard(*this, clipboard, IDC_OUTPUT);
}

void CNelvarDlg::OnCopyIp()
{
    CopyBoxToClipboard(*this, clipboard, IDC_FAST_IP);
}

void CNelvarDlg::OnSave()
{
    SaveOutputLog(*this, saveDialogs, SystemFileSystem());
}

void CNelvarDlg::OnOnlineHelp()
{
    LaunchWebButton(IDC_ONLINE_HELP, *this, urls);
}

void CNelvarDlg::OnCheckUpdate()
{
    LaunchWebButton(IDC_CHECK_UPDATE, *this, urls);
}

void CNelvarDlg::OnGo()
{
    LaunchWebButton(IDC_GO, *this, urls);
}

void CNelvarDlg::OnLogoClicked()
{
    LaunchWebButton(IDC_LOGO, *this, urls);
}

void CNelvarDlg::OnQuickLaunch()
{
    LaunchWebButton(IDC_QUICK_LAUNCH, *this, urls);
}
