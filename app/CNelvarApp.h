// The application object: start-up, the modal main dialog, the end.
#pragma once

class CNelvarApp {
public:
    // Runs the main dialog until it ends. Returns false in every case: there is no
    // message loop of the application's own to enter afterwards.
    bool InitInstance();
};
