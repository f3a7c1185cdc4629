/*
 * Turns a click into an address and hands it to the opener. A table row decides where the address
 * comes from: a fixed host and path, or the text of another box. LaunchWebButton gets it from
 * WebButtonAddress and picks one of three messages when there is no address or opening fails.
 */
#include "dialog/WebLaunchers.h"

#include "platform/ControlOps.h"
#include "platform/Desktop.h"
#include "platform/TextCodec.h"
#include "res/Resource.h"
#include "res/Version.h"
#include "run/UrlHost.h"

namespace {

// Each button opens "http://" + host + path. Quick Launch opens what QuickLaunchUrl makes
// of the Fast IP box's text at the moment of the click.
struct WebButton {
    int id;
    const char* host;
    const char* path;
    // 0 means host and path are used; otherwise they are ignored and this control's text is read.
    int sourceBox;
};

const WebButton WEB_BUTTONS[] = {
    {IDC_ONLINE_HELP, MakerSiteHost, "/help.php?prod=nelvar&ver=2.0", 0},
    {IDC_CHECK_UPDATE, MakerSiteHost, "/update.php?prod=nelvar&ver=2.0", 0},
    {IDC_GO, PartnerSiteHost, "", 0},
    {IDC_LOGO, MakerSiteHost, "", 0},
    {IDC_QUICK_LAUNCH, "", "", IDC_FAST_IP},
};

const WebButton* ButtonOf(int controlId)
{
    for (const WebButton& button : WEB_BUTTONS)
        if (button.id == controlId)
            return &button;
    return nullptr;
}

}  // namespace

const char16_t* const NOTHING_TO_OPEN_TEXT = u"There is no address to open: type one into the box first.";
const char16_t* const NOT_OPENED_TEXT = u"The web browser could not be started for this address: ";

std::u16string NoOpenerText(const std::string& missing, const std::string& address)
{
    return u"No program that opens web addresses was found. Install " + AnsiToWide(missing) +
           u", or open this address in a web browser yourself: " + AnsiToWide(address);
}

std::string WebButtonAddress(int controlId, ControlOps& dialog)
{
    const WebButton* button = ButtonOf(controlId);
    if (button == nullptr)
        return {};
    if (button->sourceBox != 0)
        return QuickLaunchUrl(WideToAnsi(dialog.GetDlgItemText(button->sourceBox)));
    // Starting from a std::string makes each + join text; two plain char pointers could not be
    // added.
    return std::string("http://") + button->host + button->path;
}

void LaunchWebButton(int controlId, ControlOps& dialog, UrlOpener& urls)
{
    // Tested first because an unlisted control also yields an empty address, which would bring up
    // the nothing-to-open message.
    if (ButtonOf(controlId) == nullptr)
        return;
    const std::string address = WebButtonAddress(controlId, dialog);
    if (address.empty())
        dialog.MessageBox(NOTHING_TO_OPEN_TEXT);
    else if (!urls.Open(address)) {
        // An empty name selects the text for a failed start; otherwise the message names what to
        // install.
        const std::string missing = urls.MissingOpener();
        dialog.MessageBox(missing.empty() ? NOT_OPENED_TEXT + AnsiToWide(address) : NoOpenerText(missing, address));
    }
}
