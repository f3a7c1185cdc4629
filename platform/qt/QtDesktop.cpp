#include "platform/qt/QtDesktop.h"

#include <QByteArray>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include "platform/qt/Controls.h"

void QtClipboard::PutText(const std::string& bytes)
{
    // Without a GUI application there is no clipboard to own.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    // The bytes go in as raw data of both text types, so that Qt hands them out unchanged
    // (setText would go through QString and let the platform re-encode the line ends).
    const QByteArray data(bytes.data(), qsizetype(bytes.size()));
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("text/plain;charset=utf-8"), data);
    mime->setData(QStringLiteral("text/plain"), data);
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

QUrl WebAddress(const std::string& address)
{
    // The exact text, parsed tolerantly: a space or a backtick in the path becomes %20 or
    // %60, but nothing is trimmed or completed the way QUrl::fromUserInput would.
    return QUrl(QString::fromUtf8(address.data(), qsizetype(address.size())), QUrl::TolerantMode);
}

bool QtUrlOpener::Open(const std::string& address)
{
    // A text that is no address Qt can hand over (an encoded blank or a shell character in
    // the host name) is refused: nothing runs, and the caller says so.
    missing.clear();
    const QUrl url = WebAddress(address);
    if (!url.isValid())
        return false;
    // Qt hands it to the desktop: the portal inside a sandbox, else xdg-open with the
    // encoded address as its one argument (no shell in between, and every address begins
    // with "http://" or "https://", so it is never read as an option). Neither the browser
    // nor its answer is waited for; false when no opener could be started.
    if (QDesktopServices::openUrl(url))
        return true;
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        missing = "xdg-open, from the package xdg-utils";
    return false;
}

std::string QtSaveDialogs::ChooseSaveFile(const SaveFileSettings& settings)
{
    QFileDialog chooser(owner, QStringLiteral("Save As"), QString::fromStdString(settings.initialFolder));
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    // An existing file of the chosen name is replaced without a question.
    chooser.setOption(QFileDialog::DontConfirmOverwrite);
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setFileMode(QFileDialog::AnyFile);
    chooser.setNameFilter(QString::fromStdString(settings.filterText));
    chooser.setDefaultSuffix(QString::fromStdString(settings.defaultExtension));
    chooser.selectFile(QString::fromStdString(settings.proposedName));
    if (chooser.exec() != QDialog::Accepted)
        return {};
    const QStringList files = chooser.selectedFiles();
    if (files.isEmpty())
        return {};
    const QByteArray native = QFile::encodeName(files.first());
    return std::string(native.constData(), size_t(native.size()));
}

void QtSaveDialogs::StopBox(const std::u16string& text)
{
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), ToQString(text), QMessageBox::Ok,
                    owner);
    box.exec();
}
