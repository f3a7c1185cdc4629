// The black static frame that shows the maker's logo and reports clicks.
#pragma once
#include <QFrame>
#include <functional>

class LogoFrame : public QFrame {
public:
    LogoFrame(QWidget* parent, std::function<void()> onClicked);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onClicked;
    bool pressed = false;
};

// The logo frame: paints the logo scaled to its whole client area and calls onClicked
// when it is clicked.
QWidget* CreateLogoFrame(QWidget* parent, std::function<void()> onClicked);
