// The black static frame that shows the maker's logo and reports clicks.
#pragma once
#include <QFrame>
#include <QImage>
#include <QString>
#include <functional>

class LogoFrame : public QFrame {
public:
    LogoFrame(QWidget* parent, std::function<void()> onClicked);
    // The picture (a resource path) drawn scaled to the whole frame; none at first.
    void SetPicture(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onClicked;
    QString picture;
    // Decoded on the first paint that needs it, and scaled once for each size the frame takes.
    QImage decoded;
    QImage scaled;
    bool pressed = false;
};
