/*
 * Reports secure-execution mode and finds the two channels, environment and command line, through
 * which a user could name code for the toolkit to load. The functions are independent: removal and
 * the argument scan do not test the mode themselves, so the caller decides when to apply them.
 * Both have to come before Qt starts, because variables already read are not undone by removing
 * them.
 */
#include "platform/posix/SecureEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sys/auxv.h>

const CodeLoadingVariable CODE_LOADING_VARIABLES[] = {
    // Qt itself.
    {"QT_PLUGIN_PATH", "folders every kind of Qt plugin is loaded from"},
    {"QT_QPA_PLATFORM_PLUGIN_PATH", "the folder the platform plugin is loaded from"},
    {"QT_QPA_GENERIC_PLUGINS", "generic (input device) plugins loaded at start-up; the window needs none"},
    // GTK, which Qt's GTK platform theme loads into the process; GTK looks only at user
    // ids, not at capabilities.
    {"GTK_MODULES", "GTK modules loaded by path or name"},
    {"GTK3_MODULES", "GTK 3 modules loaded by path or name"},
    {"GTK_PATH", "folders GTK loads its modules from"},
    {"GTK_EXE_PREFIX", "the prefix GTK loads its modules from"},
    {"GTK_IM_MODULE_FILE", "a file naming the input method modules GTK loads"},
    {"GDK_PIXBUF_MODULE_FILE", "a file naming the image loaders GDK loads"},
    {"GDK_PIXBUF_MODULEDIR", "the folder GDK loads image loaders from"},
    // OpenGL drivers (Mesa, libglvnd), which also look only at user ids.
    {"LIBGL_DRIVERS_PATH", "folders Mesa loads its drivers from"},
    {"GBM_BACKENDS_PATH", "folders Mesa's GBM loads back ends from"},
    {"__EGL_VENDOR_LIBRARY_DIRS", "folders of files naming the EGL drivers libglvnd loads"},
    {"__EGL_VENDOR_LIBRARY_FILENAMES", "files naming the EGL drivers libglvnd loads"},
};
const size_t CODE_LOADING_VARIABLE_COUNT = std::size(CODE_LOADING_VARIABLES);

bool IsSecureExecution()
{
    // getauxval also returns 0 when the entry is absent, which counts as an ordinary start.
    return getauxval(AT_SECURE) != 0;
}

std::vector<std::string> RemoveCodeLoadingVariables()
{
    std::vector<std::string> removed;
    for (const CodeLoadingVariable& variable : CODE_LOADING_VARIABLES) {
        // A variable set to an empty value is non-null too, so it is removed and reported.
        if (std::getenv(variable.name) != nullptr) {
            removed.emplace_back(variable.name);
            // Changes the environment of the whole process, so no other thread may be reading it
            // meanwhile.
            unsetenv(variable.name);
        }
    }
    return removed;
}

const char* CodeLoadingArgument(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i];
        if (option[0] == '-' && option[1] == '-')
            ++option;  // Qt takes "--name" as "-name"
        // The comparison uses the shortened form but the result is the argument as typed:
        // "--plugin" matches as "-plugin" and returns "--plugin". The pointer belongs to argv.
        if (std::strcmp(option, "-platformpluginpath") == 0 || std::strcmp(option, "-plugin") == 0)
            return argv[i];
    }
    return nullptr;
}
