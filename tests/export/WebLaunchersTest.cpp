#include "dialog/WebLaunchers.h"
#include "platform/Desktop.h"
#include "platform/qt/LogoFrame.h"
#include "platform/qt/QtDesktop.h"
#include "platform/qt/QtDialogHost.h"
#include "res/Resource.h"
#include "res/Version.h"
#include "tests/support/FakeDialog.h"

#include <QColor>
#include <QDesktopServices>
#include <QFile>
#include <QImage>
#include <QUrl>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct RecordingOpener final : UrlOpener {
    void Open(const std::string& address) override { opened.push_back(address); }
    std::vector<std::string> opened;
};

std::vector<std::string> Launches(int id, FakeDialog& dialog)
{
    RecordingOpener urls;
    LaunchWebButton(id, dialog, urls);
    return urls.opened;
}

TEST(WebButtons, EachButtonLaunchesExactlyItsAddress)
{
    const std::string maker = MakerSiteHost, partner = PartnerSiteHost;
    const struct {
        int id;
        std::string address;
    } cases[] = {
        {IDC_ONLINE_HELP, "http://" + maker + "/help.php?prod=nelvar&ver=2.0"},
        {IDC_CHECK_UPDATE, "http://" + maker + "/update.php?prod=nelvar&ver=2.0"},
        {IDC_GO, "http://" + partner},
        {IDC_LOGO, "http://" + maker},
        {IDC_QUICK_LAUNCH, "http://198.18.0.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        FakeDialog dialog;
        dialog.SetText(IDC_FAST_IP, u"198.18.0.2");
        dialog.SetText(IDC_VERSION, u"9.9");  // the query's version is fixed, not read from the box
        EXPECT_EQ(Launches(c.id, dialog), std::vector<std::string>{c.address});
    }
    FakeDialog dialog;
    EXPECT_TRUE(Launches(IDC_COPY, dialog).empty()) << "a control without an address opens nothing";
}

TEST(WebButtons, QuickLaunchPutsHttpBeforeTheWholeFastIpText)
{
    const struct {
        std::u16string text;
        std::string address;
    } cases[] = {
        {u"", "http://"},
        {u"  198.18.0.2  ", "http://  198.18.0.2  "},
        {u"http://198.18.0.2", "http://http://198.18.0.2"},
        {u"1.2.3.4; touch /tmp/pwned $(id) `id` | & > <", "http://1.2.3.4; touch /tmp/pwned $(id) `id` | & > <"},
        {u"b\u00fccher.example", "http://b\xc3\xbc"
                                 "cher.example"},
    };
    for (const auto& c : cases) {
        FakeDialog dialog;
        dialog.SetText(IDC_FAST_IP, c.text);
        EXPECT_EQ(Launches(IDC_QUICK_LAUNCH, dialog), std::vector<std::string>{c.address});
    }
}

// Stands in for the desktop's opener inside QDesktopServices: records every URL that
// reaches it.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "Record"); }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
    Q_INVOKABLE void Record(const QUrl& url) { urls.push_back(QString::fromLatin1(url.toEncoded())); }
    std::vector<QString> urls;
};

// Qt gets the exact text as a URL: encoded where a URL must be, never trimmed or completed;
// a text that is no URL (a space or a shell character in the host name) reaches nothing.
TEST(QtUrlOpener, HandsQtTheExactTextAsAUrl)
{
    const std::string maker = MakerSiteHost;
    const struct {
        std::string address;
        std::string reaches;  // empty: nothing is opened
    } cases[] = {
        {"http://198.18.0.2", "http://198.18.0.2"},
        {"http://" + maker + "/help.php?prod=nelvar&ver=2.0", "http://" + maker + "/help.php?prod=nelvar&ver=2.0"},
        {"http://", "http://"},
        {"http://198.18.0.2/a b?c d#e f", "http://198.18.0.2/a%20b?c%20d#e%20f"},
        {"http://198.18.0.2/;touch${IFS}/tmp/p;$(touch /tmp/p)`touch /tmp/p`|&><\"'",
         "http://198.18.0.2/;touch$%7BIFS%7D/tmp/p;$(touch%20/tmp/p)%60touch%20/tmp/p%60%7C&%3E%3C%22'"},
        {"http://http://198.18.0.2", "http://http//198.18.0.2"},  // host "http", empty port, as browsers read it
        {"http://b\xc3\xbc"
         "cher.example",
         "http://xn--bcher-kva.example"},
        {"http://[2001:db8::2]", "http://[2001:db8::2]"},
        {"http:// 198.18.0.2 ", ""},
        {"http://198.18.0.2 ", ""},
        {"http://1.2.3.4; touch /tmp/p $(id) `touch /tmp/p`", ""},
        {"http://1.2.3.4\"; id; \"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        UrlRecorder recorder;
        QtUrlOpener().Open(c.address);
        if (c.reaches.empty())
            EXPECT_TRUE(recorder.urls.empty()) << recorder.urls.front().toStdString();
        else
            EXPECT_EQ(recorder.urls, std::vector<QString>{QString::fromStdString(c.reaches)});
    }
}

// The logo frame, shown at the size the dialog gives it.
QImage Shown(QWidget& frame, QSize size)
{
    frame.resize(size);
    return frame.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool Near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40 &&
           std::abs(qBlue(a) - qBlue(b)) < 40;
}

TEST(LogoFrame, TheLogoIsATrueColourBitmapOfItsOwnSize)
{
    QFile bmp(QStringLiteral(":/res/logo.bmp"));
    ASSERT_TRUE(bmp.open(QIODevice::ReadOnly));
    const QByteArray header = bmp.read(54);
    ASSERT_EQ(header.size(), 54);
    auto le = [&](int at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | uint8_t(header[at + i]);
        return v;
    };
    EXPECT_EQ(header.left(2), QByteArray("BM"));
    EXPECT_EQ(le(18, 4), 168u);  // width
    EXPECT_EQ(le(22, 4), 92u);   // height
    EXPECT_EQ(le(28, 2), 24u);   // bits per pixel
    EXPECT_EQ(le(30, 4), 0u);    // no compression
    for (int size : {16, 32})
        EXPECT_EQ(QImage(QStringLiteral(":/res/nelvar%1.png").arg(size)).size(), QSize(size, size));
}

TEST(LogoFrame, FillsItsWholeAreaWithTheScaledLogo)
{
    QWidget parent;
    auto* frame = new LogoFrame(&parent, [] {});
    frame->SetPicture(QtBitmapPath(IDB_LOGO));
    const QImage logo(QStringLiteral(":/res/logo.bmp"));
    ASSERT_FALSE(logo.isNull());
    // The frame's size follows the display; the picture is stretched, not letter-boxed.
    for (QSize size : {QSize(107, 46), QSize(168, 92), QSize(214, 92), QSize(400, 120)}) {
        SCOPED_TRACE(size.width());
        const QImage shown = Shown(*frame, size);
        ASSERT_EQ(shown.size(), size);
        // Points of the logo at the same relative place: two in the emblem, the background
        // near two corners.
        for (QPointF at : {QPointF(0.18, 0.45), QPointF(0.28, 0.30), QPointF(0.05, 0.08), QPointF(0.95, 0.92)}) {
            const QRgb want = logo.pixel(int(at.x() * 168), int(at.y() * 92));
            const QRgb got = shown.pixel(int(at.x() * size.width()), int(at.y() * size.height()));
            EXPECT_TRUE(Near(got, want)) << "at " << at.x() << "," << at.y() << ": " << QColor(got).name().toStdString()
                                         << " wanted " << QColor(want).name().toStdString();
        }
        EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 0)) << "the black frame";
        EXPECT_EQ(shown.pixel(size.width() - 1, size.height() / 2), qRgb(0, 0, 0));
    }
}

TEST(LogoFrame, ALeftClickInsideCallsBack)
{
    QWidget parent;
    int clicks = 0;
    auto* frame = new LogoFrame(&parent, [&] { ++clicks; });
    frame->SetPicture(QtBitmapPath(IDB_LOGO));
    frame->resize(107, 46);
    parent.show();
    QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(clicks, 1);
    QTest::mouseClick(frame, Qt::RightButton, {}, QPoint(50, 20));
    QTest::mousePress(frame, Qt::LeftButton, {}, QPoint(50, 20));
    QTest::mouseRelease(frame, Qt::LeftButton, {}, QPoint(300, 20));  // let go outside
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(frame->focusPolicy(), Qt::NoFocus);
}

}  // namespace

#include "WebLaunchersTest.moc"
