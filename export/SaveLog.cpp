#include "export/SaveLog.h"

#include "platform/ControlOps.h"
#include "platform/TextCodec.h"
#include "res/Resource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::string ProposedLogName(const std::tm& local)
{
    char name[64];
    std::snprintf(name, sizeof name, "Nelvar %04d-%02d-%02d (%02d-%02d-%02d).log", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}

QString ChooseLogFile(QWidget* owner, const QString& proposedName, const QString& folder)
{
    QFileDialog chooser(owner, QStringLiteral("Save As"), folder);
    // Qt's own dialog: the same on every desktop, and reachable by the window's tests.
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    // An existing file of the chosen name is replaced without a question.
    chooser.setOption(QFileDialog::DontConfirmOverwrite);
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setFileMode(QFileDialog::AnyFile);
    chooser.setNameFilter(QStringLiteral("Nelvar Log Files (*.log)"));
    chooser.setDefaultSuffix(QStringLiteral("txt"));
    chooser.selectFile(proposedName);
    if (chooser.exec() != QDialog::Accepted)
        return {};
    const QStringList files = chooser.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

namespace {

std::tm LocalTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

void ShowStopBox(QWidget* owner, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text, QMessageBox::Ok, owner);
    box.exec();
}

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes every byte or says why not; a short write is retried from where it stopped.
int WriteAll(int fd, const std::string& bytes)
{
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        p += n;
        left -= size_t(n);
    }
    return 0;
}

// Flushes to the disk before closing, so that a delayed write error is not lost.
int SyncAndClose(int fd)
{
    int error = 0;
    if (::fsync(fd) != 0 && errno != EINVAL) // EINVAL: a file kind without syncing (a pipe, /dev/null)
        error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    return error;
}

} // namespace

SaveLogDesktop DesktopForSaveLog()
{
    return {LocalTimeNow, ChooseLogFile, ShowStopBox};
}

void SaveOutputLog(QWidget* owner, ControlOps& dialog)
{
    SaveOutputLog(owner, dialog, DesktopForSaveLog());
}

void SaveOutputLog(QWidget* owner, ControlOps& dialog, const SaveLogDesktop& desktop)
{
    // The clock is read once, before the dialog opens.
    const QString proposed = QString::fromStdString(ProposedLogName(desktop.localTime()));
    const QString path = desktop.chooseFile(owner, proposed, QDir::currentPath());
    if (path.isEmpty())
        return;

    const QByteArray nativePath = QFile::encodeName(path);
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        desktop.showError(owner, QStringLiteral("Cannot create %1.\n%2.").arg(path, SystemReason(error)));
        return;
    }

    // Read only now, so that lines a run added while the dialog was open are saved too.
    // UTF-8 like the clipboard: a host name outside ASCII reaches the file whole.
    const std::string bytes = WideToAnsi(dialog.GetDlgItemText(IDC_OUTPUT));
    const int writeError = WriteAll(fd, bytes);
    const int closeError = SyncAndClose(fd);
    if (writeError != 0 || closeError != 0)
        desktop.showError(owner, QStringLiteral("Disk full while accessing %1.").arg(path));
}
