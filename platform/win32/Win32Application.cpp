// The application's identity on Win32: the version record, the icon and the manifest are
// resources of the executable already, and the settings key is never written.
#include "platform/Application.h"

void SetApplicationIdentity(const ApplicationIdentity&) {}
