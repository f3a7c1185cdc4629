// The application object: start-up, the modal main dialog, the end.
#pragma once
#include <optional>
#include <string>
#include <vector>

class CNelvarApp {
public:
    // The program was asked to open the watch window too, with these hosts in its list.
    std::optional<std::vector<std::string>> watchAtStart;

    // Runs the main dialog until it ends. Returns false in every case: there is no
    // message loop of the application's own to enter afterwards.
    bool InitInstance() const;
};
