/*
 * Checks the removal of environment variables, and the detection of command-line options, that
 * could make the GUI libraries load code from elsewhere. The removal test sets variables of both
 * sorts, calls the removal twice and looks at what is left. These changes apply to the whole test
 * process, so they outlast the test.
 */
#include "platform/posix/SecureEnvironment.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(SecureEnvironment, RemovesWhatLoadsCodeAndKeepsWhatPicksAmongInstalledParts)
{
    const std::vector<std::string> removed = {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_GENERIC_PLUGINS",
                                              "GTK_MODULES",    "GDK_PIXBUF_MODULE_FILE",      "LIBGL_DRIVERS_PATH"};
    const std::vector<std::string> kept = {"QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "DISPLAY",
                                           "PATH"};
    for (const std::string& name : removed)
        setenv(name.c_str(), "/tmp/attacker", 1);
    for (const std::string& name : kept)
        setenv(name.c_str(), "kept", 1);
    const std::vector<std::string> gone = RemoveCodeLoadingVariables();
    for (const std::string& name : removed) {
        EXPECT_EQ(std::getenv(name.c_str()), nullptr) << name;
        EXPECT_NE(std::find(gone.begin(), gone.end(), name), gone.end()) << name;
    }
    // The count also relies on the runner's environment: another variable from the removal table
    // that was already set would be named too.
    EXPECT_EQ(gone.size(), removed.size()) << "only the variables that were set are named";
    for (const std::string& name : kept)
        EXPECT_STREQ(std::getenv(name.c_str()), "kept") << name;
    // Goes through the whole table, not just the names set above.
    for (size_t i = 0; i < CODE_LOADING_VARIABLE_COUNT; ++i)
        EXPECT_EQ(std::getenv(CODE_LOADING_VARIABLES[i].name), nullptr) << CODE_LOADING_VARIABLES[i].name;
    // A second call finds nothing left to remove, so it names nothing.
    EXPECT_TRUE(RemoveCodeLoadingVariables().empty());
}

TEST(SecureEnvironment, FindsQtsOptionsThatLoadCode)
{
    // Names match whole, with one or two dashes: "-plugins" and "---plugin" pass. The argument
    // comes back as it was written, dashes included.
    const struct {
        std::vector<const char*> args;
        const char* found;
    } cases[] = {
        {{"nelvar"}, nullptr},
        {{"nelvar", "-platform", "offscreen"}, nullptr},
        {{"nelvar", "-platformpluginpath", "/tmp/x"}, "-platformpluginpath"},
        {{"nelvar", "-platform", "xcb", "--platformpluginpath", "/tmp/x"}, "--platformpluginpath"},
        {{"nelvar", "-plugin", "evdevmouse"}, "-plugin"},
        {{"nelvar", "-plugins"}, nullptr},
        {{"nelvar", "---plugin"}, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (const char* arg : c.args)
            argv.push_back(const_cast<char*>(arg));
        // The array has no closing null pointer, so the count alone bounds the scan.
        const char* found = CodeLoadingArgument(int(argv.size()), argv.data());
        if (c.found == nullptr)
            EXPECT_EQ(found, nullptr) << found;
        else
            EXPECT_STREQ(found, c.found);
    }
}

TEST(SecureEnvironment, ATestRunIsNoSecureExecution)
{
    // Started by the test runner without a capability or a set-id bit.
    EXPECT_FALSE(IsSecureExecution());
}

}  // namespace
