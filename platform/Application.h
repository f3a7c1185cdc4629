// What the application object asks of the platform before its main dialog runs.
#pragma once

struct ApplicationIdentity {
    const char* version;      // "2.0.0.1"
    const char* registryKey;  // the settings key; nothing is ever written under it
    int iconResource;         // IDR_MAINFRAME: the icon of every window of the application
};

// Qt: the application's version, organisation name and window icon. Win32: the version
// record and the icon are resources already; the key is only remembered.
void SetApplicationIdentity(const ApplicationIdentity& identity);
