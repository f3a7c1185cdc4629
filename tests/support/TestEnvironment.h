// What a test needs to know about the machine it runs on.
#pragma once
#include <gtest/gtest.h>

#include <string>

// True when CI=true: a test that cannot run there must fail, not skip.
bool RunningInCi();
// True when this process may open a raw ICMP socket; otherwise `why` says what is missing.
bool CanOpenRawSocket(std::string& why);

// The folder for temporary files: $TMPDIR when set, else /tmp.
std::string TemporaryRoot();

// A folder made for this test alone (mkdtemp under TemporaryRoot(), "nelvar-TAG-XXXXXX"),
// removed with everything in it when the object goes. Path() is empty when it could not
// be made; Why() then says why.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& tag);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return path; }
    const std::string& Why() const { return why; }

private:
    std::string path;
    std::string why;
};

// Skips the test with the reason, or fails it under CI.
#define NELVAR_SKIP_OR_FAIL(reason)                                                                                    \
    do {                                                                                                               \
        if (RunningInCi())                                                                                             \
            GTEST_FAIL() << "cannot run under CI: " << (reason);                                                       \
        else                                                                                                           \
            GTEST_SKIP() << (reason);                                                                                  \
    } while (false)
