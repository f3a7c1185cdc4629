#include "dialog/WebLaunchers.h"

#include "platform/ControlOps.h"
#include "platform/TextCodec.h"
#include "res/Resource.h"
#include "res/Version.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace {

// Each button opens "http://" + host + path; a button with a source box takes its host
// part from that box's whole text at the moment of the click, unchanged.
struct WebButton {
    int id;
    const char* host;
    const char* path;
    int sourceBox;
};

const WebButton WEB_BUTTONS[] = {
    {IDC_ONLINE_HELP, MakerSiteHost, "/help.php?prod=nelvar&ver=2.0", 0},
    {IDC_CHECK_UPDATE, MakerSiteHost, "/update.php?prod=nelvar&ver=2.0", 0},
    {IDC_GO, PartnerSiteHost, "", 0},
    {IDC_LOGO, MakerSiteHost, "", 0},
    {IDC_QUICK_LAUNCH, "", "", IDC_FAST_IP},
};

} // namespace

std::string WebButtonAddress(int controlId, ControlOps& dialog)
{
    for (const WebButton& button : WEB_BUTTONS) {
        if (button.id != controlId)
            continue;
        std::string address = "http://";
        address += button.sourceBox != 0 ? WideToAnsi(dialog.GetDlgItemText(button.sourceBox)) : button.host;
        address += button.path;
        return address;
    }
    return {};
}

void LaunchWebButton(int controlId, ControlOps& dialog, const UrlOpener& open)
{
    const std::string address = WebButtonAddress(controlId, dialog);
    if (!address.empty())
        open(address);
}

void LaunchWebButton(int controlId, ControlOps& dialog)
{
    LaunchWebButton(controlId, dialog, OpenInBrowser);
}

void OpenInBrowser(const std::string& address)
{
    // xdg-open gets the address as its one argument, with no shell in between, so that a
    // typed text cannot become a command; QDesktopServices would first parse it as a QUrl
    // and could change it. Every address begins with "http://", so it is never read as an
    // option. The browser is not waited for, and a failure is not reported.
    QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{QString::fromUtf8(address)});
}
