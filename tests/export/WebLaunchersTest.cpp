#include "dialog/WebLaunchers.h"
#include "platform/Desktop.h"
#include "platform/TextCodec.h"
#include "platform/qt/LogoFrame.h"
#include "platform/qt/QtDesktop.h"
#include "platform/qt/QtDialogHost.h"
#include "res/Resource.h"
#include "res/Version.h"
#include "run/UrlHost.h"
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
    bool Open(const std::string& address) override
    {
        opened.push_back(address);
        return works;
    }
    std::string MissingOpener() const override { return missing; }
    std::vector<std::string> opened;
    bool works = true;
    std::string missing;
};

std::vector<std::string> Launches(int id, FakeDialog& dialog)
{
    RecordingOpener urls;
    LaunchWebButton(id, dialog, urls);
    EXPECT_TRUE(dialog.MessageBoxes().empty()) << "an address that was handed over needs no message";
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

// The one rule both editions follow: "http://" + the text as typed, encoded where a URL
// cannot hold it; a scheme the user typed is kept rather than doubled.
TEST(QuickLaunchUrl, HttpBeforeTheTypedTextEncodedAsAUrl)
{
    const struct {
        std::string typed;
        std::string url;  // empty: nothing to open
    } cases[] = {
        {"", ""},
        {" ", ""},
        {"  \t ", ""},
        {"198.18.2.2", "http://198.18.2.2"},
        {" 198.18.2.2 ", "http://%20198.18.2.2%20"},
        {"198.18.0.2:8080", "http://198.18.0.2:8080"},
        {"nelvar.example/a b?c=d&e#f", "http://nelvar.example/a%20b?c=d&e#f"},
        // A scheme typed by the user is kept, in the case it was typed.
        {"http://198.18.2.2", "http://198.18.2.2"},
        {"https://198.18.2.2/x", "https://198.18.2.2/x"},
        {"HTTP://198.18.2.2", "HTTP://198.18.2.2"},
        {"http://", ""},
        {"http://  ", ""},
        {"http:/198.18.2.2", "http://http:/198.18.2.2"},
        {"ftp://198.18.2.2", "http://ftp://198.18.2.2"},
        // IPv6: brackets, the zone's "%" as "%25"; typed brackets and ports stay.
        {"2001:db8::1", "http://[2001:db8::1]"},
        {"fe80::1%eth0", "http://[fe80::1%25eth0]"},
        {"[2001:db8::1]:8080", "http://[2001:db8::1]:8080"},
        {"http://2001:db8::1", "http://[2001:db8::1]"},
        {"::ffff:198.18.0.1", "http://[::ffff:198.18.0.1]"},
        // Shell and quoting characters: encoded where a URL cannot hold them, never acted on.
        {"1.2.3.4; touch /tmp/x $(id)", "http://1.2.3.4;%20touch%20/tmp/x%20$(id)"},
        {"1.2.3.4\" & calc.exe & \"", "http://1.2.3.4%22%20&%20calc.exe%20&%20%22"},
        {"a b;c|d>e %PATH% ^& `id` {x} \\ <y>",
         "http://a%20b;c%7Cd%3Ee%20%25PATH%25%20%5E&%20%60id%60%20%7Bx%7D%20%5C%20%3Cy%3E"},
        {"x --new-window file:///c:/windows/win.ini", "http://x%20--new-window%20file:///c:/windows/win.ini"},
        {"x\r\ny\x7f", "http://x%0D%0Ay%7F"},
        // Non-ASCII as its UTF-8 bytes.
        {"b\xc3\xbc"
         "cher.example",
         "http://b%C3%BC"
         "cher.example"},
        // "%": an escape stays, a lone one is encoded.
        {"100%", "http://100%25"},
        {"a%41b", "http://a%41b"},
        {"a%4", "http://a%254"},
        {"%zz", "http://%25zz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(QuickLaunchUrl(c.typed), c.url);
        // The dialog hands exactly that to the opener, from the box's UTF-16 text.
        FakeDialog dialog;
        dialog.SetText(IDC_FAST_IP, AnsiToWide(c.typed));
        RecordingOpener urls;
        LaunchWebButton(IDC_QUICK_LAUNCH, dialog, urls);
        if (c.url.empty()) {
            EXPECT_TRUE(urls.opened.empty());
            EXPECT_EQ(dialog.MessageBoxes(), std::vector<std::u16string>{NOTHING_TO_OPEN_TEXT});
        } else {
            EXPECT_EQ(urls.opened, std::vector<std::string>{c.url});
            EXPECT_TRUE(dialog.MessageBoxes().empty());
        }
    }
}

// An opener that could not hand the address over: the dialog says so, with the address,
// for every button; where the desktop has no opener at all, it also says what to install.
TEST(WebButtons, AFailedOpenerIsToldInTheDialogsMessageBox)
{
    const std::string maker = MakerSiteHost;
    const std::pair<int, std::string> cases[] = {
        {IDC_QUICK_LAUNCH, "http://%20198.18.2.2%20"},
        {IDC_ONLINE_HELP, "http://" + maker + "/help.php?prod=nelvar&ver=2.0"},
        {IDC_LOGO, "http://" + maker},
    };
    for (const std::string missing : {"", "xdg-open, from the package xdg-utils"}) {
        for (const auto& [id, address] : cases) {
            SCOPED_TRACE(std::to_string(id) + " missing: " + missing);
            FakeDialog dialog;
            dialog.SetText(IDC_FAST_IP, u" 198.18.2.2 ");
            RecordingOpener urls;
            urls.works = false;
            urls.missing = missing;
            LaunchWebButton(id, dialog, urls);
            EXPECT_EQ(urls.opened, std::vector<std::string>{address});
            const std::u16string text = missing.empty() ? NOT_OPENED_TEXT + AnsiToWide(address)
                                                        : u"No program that opens web addresses was found. Install "
                                                          u"xdg-open, from the package xdg-utils, or open this "
                                                          u"address in a web browser yourself: " +
                                                              AnsiToWide(address);
            EXPECT_EQ(dialog.MessageBoxes(), std::vector<std::u16string>{text});
        }
    }
    FakeDialog dialog;
    RecordingOpener urls;
    urls.works = false;
    LaunchWebButton(IDC_COPY, dialog, urls);
    EXPECT_TRUE(urls.opened.empty());
    EXPECT_TRUE(dialog.MessageBoxes().empty()) << "a control that opens nothing says nothing";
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
// a text that is no URL Qt can hand over (a blank or a shell character in the host name)
// reaches nothing, and the opener says it failed.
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
        {"http://%20198.18.0.2%20", ""},
        {"http://1.2.3.4;%20touch%20/tmp/x%20$(id)", ""},
        {"http://198.18.0.2 ", ""},
        {"http://1.2.3.4; touch /tmp/p $(id) `touch /tmp/p`", ""},
        {"http://1.2.3.4\"; id; \"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        UrlRecorder recorder;
        EXPECT_EQ(QtUrlOpener().Open(c.address), !c.reaches.empty());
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
