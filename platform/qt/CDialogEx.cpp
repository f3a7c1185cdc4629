/*
 * Construction settles only the window flags, caption, font and base units; Create and DoModal
 * then go through CreateWindow, which builds the widgets once, records them by identifier and runs
 * OnInitDialog while the dialog is still hidden. Text and state operations look a widget up in
 * that record inside a closure run on the interface thread. Control notifications lead to
 * OnCommand and window menu choices to OnSysCommand, while an application-wide event filter sees
 * keys first. A close request passes through closeEvent, OnClose, Default and EndDialog, so an
 * override of OnClose can hold the dialog open.
 */
#include "platform/qt/CDialogEx.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <algorithm>

#include "platform/qt/Controls.h"
#include "platform/qt/QtControlAdapter.h"
#include "platform/qt/QtInvoker.h"
#include "platform/qt/QtTemplateBuilder.h"
#include "res/Resource.h"

// Keeps a reference to the template, not a copy, so the template has to outlive the dialog.
CDialogEx::CDialogEx(const DialogTemplate& dialogTemplate_, QWidget* parent)
    : QDialog(parent), dialogTemplate(dialogTemplate_)
{
    // CustomizeWindowHint turns off the default decorations, leaving just the title bar parts
    // listed here.
    Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    flags |= (dialogTemplate.styles & DIALOG_APP_WINDOW) ? Qt::Window : Qt::Dialog;
    if (dialogTemplate.styles & DIALOG_MINIMIZE_BOX)
        flags |= Qt::WindowMinimizeButtonHint;
    setWindowFlags(flags);
    setWindowTitle(QString::fromUtf8(dialogTemplate.caption));
    QFont dialogFont(QString::fromUtf8(dialogTemplate.fontFamily), dialogTemplate.pointSize);
    dialogFont.setStyleHint(QFont::SansSerif);
    setFont(dialogFont);
    // Measured after setFont, since MapDialogRect scales every position and size by the font in
    // use.
    baseUnits = DialogBaseUnits(font());
}

CDialogEx::~CDialogEx() = default;

QRect CDialogEx::MapDialogRect(int x, int y, int cx, int cy) const
{
    return DialogUnitsToPixels(baseUnits, x, y, cx, cy);
}

QWidget* CDialogEx::CreateFrame(const ControlTemplate&)
{
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    frame->setStyleSheet(QStringLiteral("QFrame { color: black; }"));
    return frame;
}

QWidget* CDialogEx::CreateControl(const ControlTemplate& control)
{
    ControlEvents events;
    events.command = [this](int id, int notification) { OnCommand(id, notification); };
    // Reaches the virtual CreateFrame, so controls are built from CreateWindow and not the
    // constructor, where a derived override would not yet be called.
    events.frame = [this](const ControlTemplate& frame) { return CreateFrame(frame); };
    events.icon = windowIcon().isNull() ? QApplication::windowIcon() : windowIcon();
    return BuildControl(this, baseUnits, control, events);
}

void CDialogEx::CreateWindow()
{
    if (created)
        return;
    // Set before any work, so a call made again from OnInitDialog returns at once instead of
    // building a second set of controls.
    created = true;
    std::vector<QWidget*> built;
    for (size_t i = 0; i < dialogTemplate.controlCount; ++i) {
        const ControlTemplate& control = dialogTemplate.controls[i];
        QWidget* widget = CreateControl(control);
        // Every control goes in, static ones too, because the labelling step matches widgets to
        // the template by index.
        built.push_back(widget);
        // IDC_STATIC does not single out one control, so those widgets are left out of the lookup
        // by identifier.
        if (control.id != IDC_STATIC)
            items.emplace_back(control.id, widget);
    }
    NameBoxesByTheirLabels(dialogTemplate, built);
    setFixedSize(MapDialogRect(0, 0, dialogTemplate.cx, dialogTemplate.cy).size());
    qApp->installEventFilter(this);

    // Runs once the controls exist and the size is fixed, so overrides can fill them in. Returning
    // false leaves the focus as the override set it.
    const bool focusFirst = OnInitDialog();
    if (parentWidget()) {
        const QRect owner = parentWidget()->window()->frameGeometry();
        // rect() starts at 0,0, so its centre is half the size: an owner centred at x = 500 and a
        // dialog 201 wide give a left edge of 400.
        move(owner.center() - rect().center());
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    if (focusFirst) {
        // Items are in template order, so the first enabled control that accepts Tab gets the
        // focus.
        for (const auto& [itemId, widget] : items) {
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled()) {
                widget->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
}

void CDialogEx::Create()
{
    CreateWindow();
    show();
}

int CDialogEx::DoModal()
{
    // Shown by exec, so that the dialog is modal from its first appearance.
    CreateWindow();
    return exec();
}

void CDialogEx::EndDialog(int result)
{
    done(result);
}

void CDialogEx::Default()
{
    EndDialog(IDCANCEL);
}

QWidget* CDialogEx::GetDlgItem(int id) const
{
    for (const auto& [itemId, widget] : items)
        if (itemId == id)
            return widget;
    return nullptr;
}

template <class F>
void CDialogEx::OnInterfaceThread(F&& f)
{
    // The closures passed in capture locals by reference, which holds only because the call
    // finishes before this returns.
    InvokeOnThreadOf(this, std::forward<F>(f));
}

std::u16string CDialogEx::GetDlgItemText(int id)
{
    std::u16string text;
    OnInterfaceThread([&] { text = WidgetText(GetDlgItem(id)); });
    return text;
}

void CDialogEx::SetDlgItemText(int id, const std::u16string& text)
{
    OnInterfaceThread([&] { SetWidgetText(GetDlgItem(id), text); });
}

void CDialogEx::AppendDlgItemText(int id, const std::u16string& text)
{
    OnInterfaceThread([&] { AppendWidgetText(GetDlgItem(id), text); });
}

void CDialogEx::EnableDlgItem(int id, bool enable)
{
    OnInterfaceThread([&] {
        if (QWidget* widget = GetDlgItem(id))
            widget->setEnabled(enable);
    });
}

int32_t CDialogEx::IsDlgButtonChecked(int id)
{
    int32_t state = BST_UNCHECKED;
    OnInterfaceThread([&] { state = WidgetCheckState(GetDlgItem(id)); });
    return state;
}

void CDialogEx::MessageBox(const std::u16string& text)
{
    OnInterfaceThread([&] {
        QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), ToQString(text), QMessageBox::Ok,
                        this);
        // Runs a nested event loop, so a calling worker thread waits here until the box is
        // dismissed.
        box.exec();
    });
}

void CDialogEx::ClosableMessageBox(const std::u16string& text)
{
    OnInterfaceThread([&] {
        QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), ToQString(text), QMessageBox::Ok,
                        this);
        // The box lives on the stack, so the earlier pointer is put back before it goes. If a
        // second box opens over a first, closing the second makes the first the one
        // CloseWorkerMessageBox ends.
        QMessageBox* outer = workerBox;
        workerBox = &box;
        box.exec();
        workerBox = outer;
    });
}

void CDialogEx::CloseWorkerMessageBox()
{
    // Reads workerBox on the calling thread, so call it on the interface thread. done makes the
    // box's exec return, and with it ClosableMessageBox.
    if (workerBox)
        workerBox->done(QMessageBox::Ok);
}

void CDialogEx::ScrollToEnd(int id)
{
    // Queued, so it runs later from the event loop, even when called on the interface thread;
    // hence id is captured by value. With the dialog as context, a pending call is dropped if the
    // dialog is destroyed.
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            if (auto* output = qobject_cast<OutputView*>(GetDlgItem(id)))
                output->RequestScrollToEnd();
        },
        Qt::QueuedConnection);
}

void CDialogEx::OnCommand(int id, int notification)
{
    if (notification == BN_CLICKED && (id == IDOK || id == IDCANCEL))
        EndDialog(id);
}

bool CDialogEx::PreTranslateMessage(QObject*, QEvent*)
{
    return false;
}

bool CDialogEx::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter is installed on the application, so events of other windows, menus and message
    // boxes among them, arrive here and are passed on untouched.
    if (!widget || widget->window() != this)
        return QDialog::eventFilter(watched, event);
    if (PreTranslateMessage(watched, event))
        return true;
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Shift+F10 opens the context menu, as the Menu key does.
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
            const QPoint centre = widget->rect().center();
            QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, centre, widget->mapToGlobal(centre));
            QApplication::sendEvent(widget, &menuEvent);
            // Consumes the key, so the focused widget does not act on it as well.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CDialogEx::AppendWindowMenuItem(uint32_t command, const QString& text)
{
    windowMenuItems.emplace_back(command, text);
}

QMenu* CDialogEx::CreateWindowMenu()
{
    auto* menu = new QMenu(this);
    // The menu deletes itself when it closes, so a caller must not keep the pointer beyond that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto add = [menu](uint32_t command, const QString& text) {
        if (command == 0) {
            menu->addSeparator();
            return;
        }
        QAction* action = menu->addAction(text);
        action->setData(command);
    };
    if (windowFlags() & Qt::WindowMinimizeButtonHint)
        add(SC_MINIMIZE, tr("Mi&nimize"));
    add(SC_CLOSE, tr("&Close\tAlt+F4"));
    for (const auto& [command, text] : windowMenuItems)
        add(command, text);
    // Each action carries its command number as data, so built-in and appended entries share this
    // one handler.
    connect(menu, &QMenu::triggered, this, [this](QAction* action) { OnSysCommand(action->data().toUInt(), 0); });
    return menu;
}

void CDialogEx::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = CreateWindowMenu();
    // A menu asked for by keyboard has no useful pointer position, so it opens at the dialog's top
    // left corner.
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos() : mapToGlobal(QPoint(0, 0));
    menu->popup(at);
    event->accept();
}

void CDialogEx::OnSysCommand(uint32_t command, intptr_t)
{
    // Clears the low four bits before comparing, so 0xF063 is handled as 0xF060. Appended commands
    // therefore need numbers that still differ after the mask if an override uses it too.
    switch (command & 0xFFF0) {
    case SC_MINIMIZE:
        showMinimized();
        break;
    case SC_CLOSE:
        // Sends a close event, so the menu entry takes the same path through OnClose as the title
        // bar button.
        close();
        break;
    default:
        break;
    }
}

void CDialogEx::closeEvent(QCloseEvent* event)
{
    // The dialog ends only through OnClose, which decides when.
    event->ignore();
    OnClose();
}

void CDialogEx::OnClose()
{
    Default();
}
