// What the application object asks of the platform before its main dialog runs.
#pragma once
#include <cctype>
#include <string>

struct ApplicationIdentity {
    const char* version;      // "2.0.0.1"
    const char* registryKey;  // the settings key; nothing is ever written under it
    int iconResource;         // IDR_MAINFRAME: the icon of every window of the application
    const char* productName;  // "Nelvar": the message boxes' caption under the installed names
};

// Qt: the application's version, organisation name, window icon and the message boxes'
// caption. Win32: the version record and the icon are resources already; the key is only
// remembered.
void SetApplicationIdentity(const ApplicationIdentity& identity);

// The message boxes' caption for a program file named `fileName` (no folder, no
// extension): the product's name under the names it is installed as, in any case (Debian
// installs it as "nelvar"), and the file's own name when the user gave it another one.
inline std::string ProgramCaption(const std::string& fileName, const std::string& productName)
{
    if (fileName.size() != productName.size())
        return fileName;
    for (size_t i = 0; i < fileName.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(fileName[i])) !=
            std::tolower(static_cast<unsigned char>(productName[i])))
            return fileName;
    return productName;
}
