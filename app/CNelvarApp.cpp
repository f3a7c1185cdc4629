#include "app/CNelvarApp.h"

#include "dialog/CNelvarDlg.h"
#include "platform/Application.h"
#include "res/Resource.h"
#include "res/Version.h"

bool CNelvarApp::InitInstance() const
{
    // The controls need no registering, and POSIX sockets need no start-up, so the
    // start-up is the identity of the application and then the dialog. The settings key
    // is set, but no setting is ever written.
    SetApplicationIdentity({NELVAR_VERSION_STRING, "Local AppWizard-Generated Applications", IDR_MAINFRAME, "Nelvar"});

    CNelvarDlg dialog;
    dialog.watchAtStart = watchAtStart;
    dialog.DoModal();
    return false;
}
