// A dialog built from a DialogTemplate, with the control operations addressed by
// identifier. Any thread may call the operations: from another thread each one runs on
// the interface thread and is complete before it returns (ScrollToEnd is only posted).
#pragma once
#include <QDialog>
#include <QIcon>
#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/ControlOps.h"
#include "platform/DialogTemplate.h"

class QMenu;
class QMessageBox;

class CDialogEx : public QDialog, public ControlOps {
    Q_OBJECT
public:
    explicit CDialogEx(const DialogTemplate& dialogTemplate, QWidget* parent = nullptr);
    ~CDialogEx() override;

    // Creates the controls, runs OnInitDialog and shows the dialog, without a modal loop.
    // Does nothing when the dialog exists already.
    void Create();
    // Create, then the modal loop; returns the end code (IDOK, IDCANCEL).
    int DoModal();
    void EndDialog(int result);

    QWidget* GetDlgItem(int id) const;
    // Dialog units to pixels: a quarter of the font's average character width across,
    // an eighth of its character height down.
    QRect MapDialogRect(int x, int y, int cx, int cy) const;
    QSize BaseUnits() const { return baseUnits; }

    // The window menu (right click on the dialog, the Menu key, Shift+F10): Minimize,
    // Close, then the entries appended with AppendWindowMenuItem.
    QMenu* CreateWindowMenu();

    // The closable message box that is open, if any.
    QMessageBox* ClosableBoxOpen() const { return workerBox; }

    std::u16string GetDlgItemText(int id) override;
    void SetDlgItemText(int id, const std::u16string& text) override;
    void AppendDlgItemText(int id, const std::u16string& text) override;
    void EnableDlgItem(int id, bool enable) override;
    int32_t IsDlgButtonChecked(int id) override;
    void MessageBox(const std::u16string& text) override;
    void ScrollToEnd(int id) override;
    // A message box that CloseWorkerMessageBox can end (one a worker asked for).
    void ClosableMessageBox(const std::u16string& text);
    // Closes that box, so that whoever waits on it can go on.
    void CloseWorkerMessageBox();

    // Handlers that the window's events lead to.
    virtual void OnSysCommand(uint32_t command, intptr_t parameter);
    virtual void OnClose();

protected:
    virtual bool OnInitDialog() { return true; }
    virtual void OnCommand(int id, int notification);
    // Sees every event for the dialog and its controls first; true consumes it.
    virtual bool PreTranslateMessage(QObject* target, QEvent* event);
    // A frame control; the default is a plain black frame.
    virtual QWidget* CreateFrame(const ControlTemplate& control);

    void AppendWindowMenuItem(uint32_t command, const QString& text);  // 0: separator
    // The close request's default processing: the dialog ends with IDCANCEL.
    void Default();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    template <class F>
    void OnInterfaceThread(F&& f);
    void CreateWindow();  // controls and OnInitDialog, not yet shown
    QWidget* CreateControl(const ControlTemplate& control);

    const DialogTemplate& dialogTemplate;
    QSize baseUnits;
    bool created = false;
    std::vector<std::pair<int, QWidget*>> items;
    std::vector<std::pair<uint32_t, QString>> windowMenuItems;
    QMessageBox* workerBox = nullptr;
};
