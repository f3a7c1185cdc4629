#include "platform/qt/QtDesktop.h"

#include <QByteArray>
#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QStringList>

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

void QtUrlOpener::Open(const std::string& address)
{
    // xdg-open gets the address as its one argument, with no shell in between, so that a
    // typed text cannot become a command; QDesktopServices would first parse it as a QUrl
    // and could change it. Every address begins with "http://", so it is never read as an
    // option. The browser is not waited for, and a failure is not reported.
    QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{QString::fromUtf8(address)});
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
