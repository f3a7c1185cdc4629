// The Qt window of one dialog: a QDialog built from the DialogTemplate, with the control
// operations addressed by identifier. Any thread may call the operations: from another
// thread each one runs on the interface thread and is complete before it returns
// (ScrollToEnd is only posted; on the interface thread it scrolls at once). Events go to
// the dialog's DialogEvents.
#pragma once
#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/CDialogEx.h"
#include "platform/Desktop.h"
#include "platform/DialogHost.h"
#include "platform/DialogTemplate.h"
#include "platform/qt/QtDesktop.h"
#include "platform/qt/QtInterfaceThread.h"

class QMenu;
class QMessageBox;
class RoundTripGraph;
class WatchWindow;

class QtDialogHost : public QDialog, public DialogHost {
    Q_OBJECT
public:
    QtDialogHost(const DialogTemplate& dialogTemplate, DialogEvents& events, QWidget* parent);
    ~QtDialogHost() override;

    void Create() override;
    int DoModal() override;
    void EndDialog(int result) override;
    void DefaultSysCommand(uint32_t command) override;
    void AppendWindowMenuItem(uint32_t command, const std::u16string& text) override;
    void SetIcon(int iconResource) override;
    void SetFrameBitmap(int id, int bitmapResource) override;
    bool SetToolTip(int id, const std::u16string& text) override;
    void ClosableMessageBox(const std::u16string& text) override;
    void CloseClosableMessageBox() override;
    void EndOwnedDialogs() override;
    bool OpenRoundTripGraph(const std::shared_ptr<RunSamples>& samples) override;
    bool OffersWatchWindow() const override { return true; }
    bool OpenWatchWindow(const std::vector<std::string>& hosts) override;
    Desktop& GetDesktop() override { return desktop; }
    InterfaceThread& GetInterfaceThread() override { return interfaceThread; }

    std::u16string GetDlgItemText(int id) override;
    void SetDlgItemText(int id, const std::u16string& text) override;
    void AppendDlgItemText(int id, const std::u16string& text) override;
    void EnableDlgItem(int id, bool enable) override;
    int32_t IsDlgButtonChecked(int id) override;
    void MessageBox(const std::u16string& text) override;
    void ScrollToEnd(int id) override;

    const DialogTemplate& Template() const { return dialogTemplate; }
    QWidget* GetDlgItem(int id) const;
    // Dialog units to pixels: a quarter of the font's average character width across,
    // an eighth of its character height down.
    QRect MapDialogRect(int x, int y, int cx, int cy) const;
    // The window menu (right click on the dialog, the Menu key, Shift+F10): Minimize,
    // Close, then the entries appended with AppendWindowMenuItem.
    QMenu* CreateWindowMenu();
    // The closable message box that is open, if any.
    QMessageBox* ClosableBoxOpen() const { return workerBox; }
    // The round-trip graph window, once it has been opened.
    RoundTripGraph* Graph() const { return graph; }
    // The watch window while it is open.
    WatchWindow* Watch() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    template <class F>
    void OnInterfaceThread(F&& f);
    void CreateWindow();  // controls and OnInitDialog, not yet shown
    QWidget* CreateControl(const ControlTemplate& control);

    const DialogTemplate& dialogTemplate;
    DialogEvents& events;
    QSize baseUnits;
    bool created = false;
    std::vector<std::pair<int, QWidget*>> items;
    std::vector<std::pair<uint32_t, QString>> windowMenuItems;
    QMessageBox* workerBox = nullptr;
    QtClipboard clipboard;
    QtUrlOpener urls;
    QtSaveDialogs saveDialogs{this};
    QtInterfaceThread interfaceThread;
    Desktop desktop{clipboard, urls, saveDialogs, SystemFileSystem()};
    std::shared_ptr<RunSamples> graphSamples;
    RoundTripGraph* graph = nullptr;
    QPointer<QWidget> watch;  // the WatchWindow; it goes when closed
};

// The Qt window behind a dialog, for the tests and the benchmarks of the window. Inline, so
// that the Qt library itself needs nothing of the dialogs built over it.
inline QtDialogHost& QtHostOf(CDialogEx& dialog)
{
    return static_cast<QtDialogHost&>(dialog.Host());
}
inline QWidget* QtWidget(CDialogEx& dialog, int id)
{
    return QtHostOf(dialog).GetDlgItem(id);
}

// The application's icon and pictures by resource identifier (IDR_MAINFRAME, IDB_LOGO).
QIcon QtLoadIcon(int iconResource);
// A picture of the resources in a known format ("png", "bmp"); a null image when it fails.
QImage QtLoadImage(const QString& path, const char* format);
QString QtBitmapPath(int bitmapResource);
