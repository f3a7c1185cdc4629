#include "platform/qt/QtDialogHost.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFrame>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <algorithm>

#include "platform/qt/Controls.h"
#include "platform/qt/LogoFrame.h"
#include "platform/qt/RoundTripGraph.h"
#include "platform/qt/WatchWindow.h"
#include "platform/qt/QtControlAdapter.h"
#include "platform/qt/QtInvoker.h"
#include "platform/qt/QtTemplateBuilder.h"
#include "res/Resource.h"

std::unique_ptr<DialogHost> CreateDialogHost(const DialogTemplate& dialogTemplate, DialogEvents& events,
                                             DialogHost* owner)
{
    // Without an owner given, the application's active window (the main dialog) owns it.
    QWidget* parent = owner ? static_cast<QtDialogHost*>(owner) : QApplication::activeWindow();
    return std::make_unique<QtDialogHost>(dialogTemplate, events, parent);
}

QImage QtLoadImage(const QString& path, const char* format)
{
    // The format is known, so no image plugin is asked: finding one loads every plugin
    // there is, which costs the start-up more than the decoding.
    QImageReader reader(path, format);
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QIcon QtLoadIcon(int iconResource)
{
    // The project's art at 16 and 32 pixels; Qt picks the size the window manager asks for.
    // The application and its dialogs each ask for it, so it is decoded once.
    QIcon loaded;
    if (iconResource != IDR_MAINFRAME)
        return loaded;
    static const std::vector<QImage> images = [] {
        std::vector<QImage> decoded;
        for (const char* path : {":/res/nelvar16.png", ":/res/nelvar32.png"}) {
            QImage image = QtLoadImage(QString::fromLatin1(path), "png");
            if (!image.isNull())
                decoded.push_back(std::move(image));
        }
        return decoded;
    }();
    for (const QImage& image : images)
        loaded.addPixmap(QPixmap::fromImage(image));
    return loaded;
}

QString QtBitmapPath(int bitmapResource)
{
    return bitmapResource == IDB_LOGO ? QStringLiteral(":/res/logo.bmp") : QString();
}

QtDialogHost::QtDialogHost(const DialogTemplate& dialogTemplate_, DialogEvents& events_, QWidget* parent)
    : QDialog(parent), dialogTemplate(dialogTemplate_), events(events_)
{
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
    baseUnits = DialogBaseUnits(font());
    if (parent)
        setWindowIcon(parent->window()->windowIcon());
}

QtDialogHost::~QtDialogHost()
{
    // The graph reads the samples until it goes; members go before QWidget's children.
    delete graph;
    graph = nullptr;
    delete watch.data();
}

QRect QtDialogHost::MapDialogRect(int x, int y, int cx, int cy) const
{
    return DialogUnitsToPixels(baseUnits, x, y, cx, cy);
}

QWidget* QtDialogHost::CreateControl(const ControlTemplate& control)
{
    ControlEvents controlEvents;
    controlEvents.command = [this](int id, int notification) { events.OnCommand(id, notification); };
    controlEvents.frame = [this](const ControlTemplate& frame) -> QWidget* {
        // A frame that reports clicks is a picture frame (the logo); the rest are plain.
        if (frame.styles & STYLE_NOTIFY) {
            const int id = frame.id;
            return new LogoFrame(this, [this, id] { events.OnCommand(id, STN_CLICKED); });
        }
        auto* plain = new QFrame(this);
        plain->setFrameShape(QFrame::Box);
        plain->setStyleSheet(QStringLiteral("QFrame { color: black; }"));
        return plain;
    };
    // Only an icon control needs the picture; loading it costs a look at the resources.
    if (control.kind == ControlKind::Icon)
        controlEvents.icon = QtLoadIcon(IDR_MAINFRAME);
    return BuildControl(this, baseUnits, control, controlEvents);
}

void QtDialogHost::CreateWindow()
{
    if (created)
        return;
    created = true;
    std::vector<QWidget*> built;
    for (size_t i = 0; i < dialogTemplate.controlCount; ++i) {
        const ControlTemplate& control = dialogTemplate.controls[i];
        QWidget* widget = CreateControl(control);
        built.push_back(widget);
        if (control.id != IDC_STATIC)
            items.emplace_back(control.id, widget);
    }
    NameBoxesByTheirLabels(dialogTemplate, built);
    setFixedSize(MapDialogRect(0, 0, dialogTemplate.cx, dialogTemplate.cy).size());
    qApp->installEventFilter(this);

    const bool focusFirst = events.OnInitDialog();
    if (parentWidget()) {
        const QRect owner = parentWidget()->window()->frameGeometry();
        move(owner.center() - rect().center());
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    if (focusFirst) {
        for (const auto& [itemId, widget] : items) {
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled()) {
                widget->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
}

void QtDialogHost::Create()
{
    CreateWindow();
    show();
}

int QtDialogHost::DoModal()
{
    // Shown by exec, so that the dialog is modal from its first appearance.
    CreateWindow();
    return exec();
}

void QtDialogHost::EndDialog(int result)
{
    // The graph goes with the main window.
    if (graph)
        graph->close();
    if (watch)
        watch->close();
    done(result);
}

void QtDialogHost::SetIcon(int iconResource)
{
    setWindowIcon(QtLoadIcon(iconResource));
}

void QtDialogHost::SetFrameBitmap(int id, int bitmapResource)
{
    if (auto* frame = dynamic_cast<LogoFrame*>(GetDlgItem(id)))
        frame->SetPicture(QtBitmapPath(bitmapResource));
}

bool QtDialogHost::SetToolTip(int id, const std::u16string& text)
{
    // Qt's tooltips watch the mouse by themselves; nothing needs relaying.
    if (QWidget* control = GetDlgItem(id))
        control->setToolTip(ToQString(text));
    return true;
}

void QtDialogHost::EndOwnedDialogs()
{
    for (QDialog* child : findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible())
            child->reject();
}

bool QtDialogHost::OpenRoundTripGraph(const std::shared_ptr<RunSamples>& samples)
{
    if (!graph || graphSamples != samples) {
        delete graph;
        graphSamples = samples;
        graph = new RoundTripGraph(*graphSamples, this);
    }
    graph->Open();
    return true;
}

WatchWindow* QtDialogHost::Watch() const
{
    return static_cast<WatchWindow*>(watch.data());
}

bool QtDialogHost::OpenWatchWindow(const std::vector<std::string>& hosts)
{
    if (!watch)
        watch = new WatchWindow(this);
    Watch()->AddHosts(hosts);
    if (isVisible()) {
        Watch()->Open();
    } else {
        // Asked for at start-up: it opens beside the main window once that is shown.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (watch)
                    Watch()->Open();
            },
            Qt::QueuedConnection);
    }
    return true;
}

QWidget* QtDialogHost::GetDlgItem(int id) const
{
    for (const auto& [itemId, widget] : items)
        if (itemId == id)
            return widget;
    return nullptr;
}

template <class F>
void QtDialogHost::OnInterfaceThread(F&& f)
{
    InvokeOnThreadOf(this, std::forward<F>(f));
}

std::u16string QtDialogHost::GetDlgItemText(int id)
{
    std::u16string text;
    OnInterfaceThread([&] { text = WidgetText(GetDlgItem(id)); });
    return text;
}

void QtDialogHost::SetDlgItemText(int id, const std::u16string& text)
{
    OnInterfaceThread([&] { SetWidgetText(GetDlgItem(id), text); });
}

void QtDialogHost::AppendDlgItemText(int id, const std::u16string& text)
{
    OnInterfaceThread([&] { AppendWidgetText(GetDlgItem(id), text); });
}

void QtDialogHost::EnableDlgItem(int id, bool enable)
{
    OnInterfaceThread([&] {
        if (QWidget* widget = GetDlgItem(id))
            widget->setEnabled(enable);
    });
}

int32_t QtDialogHost::IsDlgButtonChecked(int id)
{
    int32_t state = BST_UNCHECKED;
    OnInterfaceThread([&] { state = WidgetCheckState(GetDlgItem(id)); });
    return state;
}

void QtDialogHost::MessageBox(const std::u16string& text)
{
    OnInterfaceThread([&] {
        QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), ToQString(text), QMessageBox::Ok,
                        this);
        box.exec();
    });
}

void QtDialogHost::ClosableMessageBox(const std::u16string& text)
{
    OnInterfaceThread([&] {
        QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), ToQString(text), QMessageBox::Ok,
                        this);
        QMessageBox* outer = workerBox;
        workerBox = &box;
        box.exec();
        workerBox = outer;
    });
}

void QtDialogHost::CloseClosableMessageBox()
{
    if (workerBox)
        workerBox->done(QMessageBox::Ok);
}

void QtDialogHost::ScrollToEnd(int id)
{
    // On the interface thread the caller has appended what it had (a run's report hands
    // its lines over a frame at a time): the box shows its end in the same step. From
    // elsewhere the request is posted and coalesced by the box.
    if (QThread::currentThread() == thread()) {
        if (auto* output = qobject_cast<OutputView*>(GetDlgItem(id)))
            output->ShowEnd();
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            if (auto* output = qobject_cast<OutputView*>(GetDlgItem(id)))
                output->RequestScrollToEnd();
        },
        Qt::QueuedConnection);
}

namespace {

// The virtual-key number of a Qt key, where a dialog's keyboard handling may ask for it.
uint32_t VirtualKeyOf(int key)
{
    switch (key) {
    case Qt::Key_Escape:
        return KEY_ESCAPE;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return KEY_RETURN;
    default:
        // Letters and digits have the same numbers.
        if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
            return uint32_t(key);
        return 0;
    }
}

}  // namespace

bool QtDialogHost::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this)
        return QDialog::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (events.PreTranslateMessage(KeyMessage{KEY_DOWN_MESSAGE, VirtualKeyOf(key->key())}))
            return true;
        // Shift+F10 opens the context menu, as the Menu key does.
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
            const QPoint centre = widget->rect().center();
            QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, centre, widget->mapToGlobal(centre));
            QApplication::sendEvent(widget, &menuEvent);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void QtDialogHost::AppendWindowMenuItem(uint32_t command, const std::u16string& text)
{
    windowMenuItems.emplace_back(command, ToQString(text));
}

QMenu* QtDialogHost::CreateWindowMenu()
{
    auto* menu = new QMenu(this);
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
    connect(menu, &QMenu::triggered, this,
            [this](QAction* action) { events.OnSysCommand(action->data().toUInt(), 0); });
    return menu;
}

void QtDialogHost::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = CreateWindowMenu();
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos() : mapToGlobal(QPoint(0, 0));
    menu->popup(at);
    event->accept();
}

void QtDialogHost::DefaultSysCommand(uint32_t command)
{
    switch (command & 0xFFF0) {
    case SC_MINIMIZE:
        showMinimized();
        break;
    case SC_CLOSE:
        close();
        break;
    default:
        break;
    }
}

void QtDialogHost::closeEvent(QCloseEvent* event)
{
    // The dialog ends only through OnClose, which decides when.
    event->ignore();
    events.OnClose();
}
