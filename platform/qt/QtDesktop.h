// The desktop over Qt: the clipboard, the web browser, Qt's save-file dialog and message box.
#pragma once
#include "platform/Desktop.h"

class QUrl;
class QWidget;

class QtClipboard final : public Clipboard {
public:
    // The bytes go in as raw UTF-8 text data, unchanged (CR LF included).
    void PutText(const std::string& bytes) override;
};

class QtUrlOpener final : public UrlOpener {
public:
    // Hands the address to QDesktopServices::openUrl and does not wait. False for an
    // address that is not a valid URL (nothing is opened) and when Qt found no opener.
    bool Open(const std::string& address) override;
    // xdg-open after a failed Open when it is not on PATH (xdg-utils is only recommended).
    std::string MissingOpener() const override { return missing; }

private:
    std::string missing;
};

// The URL QtUrlOpener opens for an address (UTF-8): its exact text in tolerant mode.
QUrl WebAddress(const std::string& address);

// Dialogs owned by `owner` (may be null).
class QtSaveDialogs final : public SaveDialogs {
public:
    explicit QtSaveDialogs(QWidget* owner_) : owner(owner_) {}
    // Qt's own dialog (the same on every desktop, and reachable by the window's tests).
    std::string ChooseSaveFile(const SaveFileSettings& settings) override;
    void StopBox(const std::u16string& text) override;

private:
    QWidget* owner;
};
