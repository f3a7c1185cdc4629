#include "platform/qt/LogoFrame.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

// The icon and the logo live in the window library; a static library's resources must be
// registered by hand, and this file is always linked in with the dialog host.
static int RegisterNelvarResources()
{
    Q_INIT_RESOURCE(nelvar);
    return 0;
}
static const int nelvarResourcesRegistered = RegisterNelvarResources();

LogoFrame::LogoFrame(QWidget* parent, std::function<void()> clicked) : QFrame(parent), onClicked(std::move(clicked))
{
    (void)nelvarResourcesRegistered;
    setObjectName(QStringLiteral("logoFrame"));
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    QPalette black = palette();
    black.setColor(QPalette::WindowText, Qt::black);
    setPalette(black);
    setFocusPolicy(Qt::NoFocus);  // Tab passes the logo by
}

void LogoFrame::SetPicture(const QString& path)
{
    picture = path;
    decoded = QImage();
    scaled = QImage();
    update();
}

void LogoFrame::paintEvent(QPaintEvent* event)
{
    // Scaled to the whole client area; the aspect ratio is not kept. Smooth scaling averages
    // the source pixels when the frame is smaller than the picture.
    if (decoded.isNull() && !picture.isEmpty()) {
        // Its format is named by its suffix, so no image plugin is asked.
        QImageReader reader(picture, QFileInfo(picture).suffix().toLower().toLatin1());
        reader.setAutoDetectImageFormat(false);
        decoded = reader.read();
    }
    if (!decoded.isNull() && !rect().isEmpty()) {
        if (scaled.size() != size())
            scaled = decoded.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QPoint(0, 0), scaled);
    }
    QFrame::paintEvent(event);  // the black frame on top, as the static frame draws it
}

void LogoFrame::mousePressEvent(QMouseEvent* event)
{
    pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void LogoFrame::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed = false;
    event->accept();
    if (click && onClicked)
        onClicked();
}
