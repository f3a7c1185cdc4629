// A program started with a file capability (or setuid, setgid) runs in secure-execution
// mode: the dynamic loader then ignores LD_PRELOAD and its kin, but the toolkit and the
// libraries it loads still read their own variables that name places to load code from.
// In that mode the window's start-up forgets them before Qt starts, so that no code the
// user chose can run beside the raw socket the process holds.
#pragma once
#include <string>
#include <vector>

struct CodeLoadingVariable {
    const char* name;
    const char* why;  // what it makes the process load
};

// Variables that name a file or folder from which code is loaded. Variables that only
// pick among installed parts (QT_QPA_PLATFORM, QT_QPA_PLATFORMTHEME, QT_STYLE_OVERRIDE,
// QT_IM_MODULE) stay: with the plugin folders gone they can load only installed code.
extern const CodeLoadingVariable CODE_LOADING_VARIABLES[];
extern const size_t CODE_LOADING_VARIABLE_COUNT;

// True when the kernel started the process in secure-execution mode (AT_SECURE).
bool IsSecureExecution();

// Removes every variable of the table from the environment; the names that were set.
std::vector<std::string> RemoveCodeLoadingVariables();

// The first argument through which Qt loads code from a place the user chooses
// ("-platformpluginpath", or "-plugin", which names generic plugins; also with "--"),
// or null when there is none.
const char* CodeLoadingArgument(int argc, char** argv);
