#include "dialog/WebLaunchers.h"

#include "platform/ControlOps.h"
#include "platform/Desktop.h"
#include "platform/TextCodec.h"
#include "res/Resource.h"
#include "res/Version.h"
#include "run/UrlHost.h"

namespace {

// Each button opens "http://" + host + path; a button with a source box takes its host
// part from that box's whole text at the moment of the click, unchanged, but an IPv6
// address, which a URL must put in brackets.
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

}  // namespace

std::string WebButtonAddress(int controlId, ControlOps& dialog)
{
    for (const WebButton& button : WEB_BUTTONS) {
        if (button.id != controlId)
            continue;
        std::string address = "http://";
        address += button.sourceBox != 0 ? UrlHostText(WideToAnsi(dialog.GetDlgItemText(button.sourceBox)))
                                         : button.host;
        address += button.path;
        return address;
    }
    return {};
}

void LaunchWebButton(int controlId, ControlOps& dialog, UrlOpener& urls)
{
    const std::string address = WebButtonAddress(controlId, dialog);
    if (!address.empty())
        urls.Open(address);
}
