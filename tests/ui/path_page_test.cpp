// The path page: loading and saving the record, the size radios, digit-only boxes and the
// folder browser.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "halvue/config.h"
#include "halvue/ui/path_page.h"
#include "ui/dialog_test_app.h"

namespace halvue {
namespace {

// Takes a settings record through the path page and back: LoadPage fills the widgets from a
// PathSettings, the tests edit or click them, and SavePage writes a second record whose fields are
// compared. SetUp prepares the source record with the manual size mode, and some tests change one
// field of it before loading. Nothing is loaded by the fixture itself, so each test calls LoadPage
// first or inside its loop. The folder chooser is replaced through the browseFolder callback, so
// no real dialog opens.
class PathPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        path.movieDirectory = "/data/movies/";
        path.jpegDirectory = "/data/jpeg/";
        path.movieNameFormat = "%n_%Y%M%D";
        path.jpegNameFormat = "snap_%h%m%s";
        path.imageSizeMode = kImageSizeManual;
        path.manualWidth = 800;
        path.manualHeight = 600;
        path.maxSizeGB = 12;
    }
    // Widgets carry their numeric id as object name. The lookup also matches the type, so the id
    // of a radio button gives null here.
    QLineEdit* edit(int id) { return page.findChild<QLineEdit*>(QString::number(id)); }
    QRadioButton* radio(int id) { return page.findChild<QRadioButton*>(QString::number(id)); }

    // Members are constructed in the order of declaration, so this must stay above page, which is
    // a widget and needs the application to exist.
    DialogTestAppFirst app;
    PathSettings path{};
    CSetPathDlg page;
};

TEST_F(PathPageTest, LoadShowsTheRecordAndSaveStoresExactlyTheTexts) {
    page.LoadPage(path);
    EXPECT_EQ(edit(CSetPathDlg::kMovieDirectory)->text(), "/data/movies/");
    EXPECT_EQ(edit(CSetPathDlg::kJpegFormat)->text(), "snap_%h%m%s");
    EXPECT_TRUE(radio(CSetPathDlg::kManualSize)->isChecked());
    EXPECT_EQ(edit(CSetPathDlg::kWidth)->text(), "800");
    EXPECT_EQ(edit(CSetPathDlg::kMaxSize)->text(), "12");

    // A non-ASCII letter and, in the next line, backslashes: both must reach the record unaltered,
    // with no separator converted and no pattern expanded.
    edit(CSetPathDlg::kJpegDirectory)->setText(QStringLiteral("/tmp/Bilder ä/"));
    edit(CSetPathDlg::kMovieFormat)->setText(QStringLiteral("%n\\%Y\\rec"));
    PathSettings out{};
    // A marker in a field the page does not show; SavePage must fill the given record in place
    // rather than replace it whole.
    out.gap = 77;
    page.SavePage(out);
    EXPECT_EQ(out.movieDirectory, "/data/movies/");
    EXPECT_EQ(out.jpegDirectory, "/tmp/Bilder ä/");
    EXPECT_EQ(out.movieNameFormat, "%n\\%Y\\rec");
    EXPECT_EQ(out.imageSizeMode, kImageSizeManual);
    EXPECT_EQ(out.manualWidth, 800);
    EXPECT_EQ(out.manualHeight, 600);
    EXPECT_EQ(out.maxSizeGB, 12);
    EXPECT_EQ(out.gap, 77);  // not the page's field
}

TEST_F(PathPageTest, OnlyManualEnablesWidthAndHeight) {
    struct Case {
        int mode;
        int radioId;
        bool enabled;
    };
    const Case cases[] = {{kImageSizeInput, CSetPathDlg::kInputSize, false},
                          {kImageSizeAspect, CSetPathDlg::kAspectSize, false},
                          {kImageSizeManual, CSetPathDlg::kManualSize, true}};
    // The manual case comes last, so this loop ends with both boxes enabled and the first click of
    // the next loop has to disable them.
    for (const Case& c : cases) {
        path.imageSizeMode = c.mode;
        page.LoadPage(path);
        EXPECT_EQ(edit(CSetPathDlg::kWidth)->isEnabled(), c.enabled) << c.mode;
        EXPECT_EQ(edit(CSetPathDlg::kHeight)->isEnabled(), c.enabled) << c.mode;
    }
    // Clicks change the enabling too, and the stored mode is the clicked radio's.
    for (const Case& c : cases) {
        radio(c.radioId)->click();
        EXPECT_EQ(edit(CSetPathDlg::kWidth)->isEnabled(), c.enabled) << c.radioId;
        PathSettings out{};
        page.SavePage(out);
        EXPECT_EQ(out.imageSizeMode, c.mode);
    }
}

TEST_F(PathPageTest, NumberBoxesTakeDigitsOnlyAndEmptyStoresZero) {
    page.LoadPage(path);
    page.show();
    edit(CSetPathDlg::kWidth)->clear();
    // Keys arrive one at a time, so the letter and the minus are dropped singly and the digits
    // around them remain: "1a2-4" becomes "124".
    QTest::keyClicks(edit(CSetPathDlg::kWidth), "1a2-4");
    EXPECT_EQ(edit(CSetPathDlg::kWidth)->text(), "124");
    edit(CSetPathDlg::kHeight)->clear();
    edit(CSetPathDlg::kMaxSize)->clear();
    // The only key is refused, so this box stays empty like the height box, and the loaded 600 and
    // 12 must both be saved as 0.
    QTest::keyClicks(edit(CSetPathDlg::kMaxSize), "x");
    PathSettings out{};
    page.SavePage(out);
    EXPECT_EQ(out.manualWidth, 124);
    EXPECT_EQ(out.manualHeight, 0);
    EXPECT_EQ(out.maxSizeGB, 0);
}

TEST_F(PathPageTest, MaxSizeKeepsTheLow32BitsSignExtended) {
    // This is 4294967301; loading keeps only the low 32 bits, which hold 5. Saving does not cut
    // the same way: 4294967295 has all low 32 bits set and would become -1, yet the largest 32-bit
    // value is stored.
    path.maxSizeGB = (int64_t{1} << 32) + 5;
    page.LoadPage(path);
    EXPECT_EQ(edit(CSetPathDlg::kMaxSize)->text(), "5");
    edit(CSetPathDlg::kMaxSize)->setText(QStringLiteral("4294967295"));
    PathSettings out{};
    page.SavePage(out);
    EXPECT_EQ(out.maxSizeGB, 2147483647);  // beyond the 32-bit range it stops at the largest
}

TEST_F(PathPageTest, DirectoriesStopAt259Characters) {
    page.LoadPage(path);
    page.show();
    QLineEdit* movie = edit(CSetPathDlg::kMovieDirectory);
    movie->clear();
    // Typed key by key, so the box itself has to stop accepting after 259. The format below is set
    // in one go and has the lower limit of 255, checked only in the saved record.
    QTest::keyClicks(movie, QString(300, QLatin1Char('d')));
    EXPECT_EQ(movie->text().size(), 259);
    edit(CSetPathDlg::kMovieFormat)->setText(QString(300, QLatin1Char('f')));
    PathSettings out{};
    page.SavePage(out);
    EXPECT_EQ(out.movieDirectory.size(), 259u);
    EXPECT_EQ(out.movieNameFormat.size(), 255u);
}

TEST_F(PathPageTest, FolderBrowserFillsTheBoxOrLeavesItOnCancel) {
    page.LoadPage(path);
    QString askedTitle, askedStart;
    QString answer;
    // The lambda holds answer by reference, so assigning it later changes what the next click
    // gets. While it is still empty it stands for a cancelled dialog.
    page.browseFolder = [&](const QString& title, const QString& start) {
        askedTitle = title;
        askedStart = start;
        return answer;
    };
    edit(CSetPathDlg::kJpegDirectory)->setText(QStringLiteral("/typed/by/hand"));
    page.findChild<QPushButton*>(QStringLiteral("1059"))->click();
    EXPECT_EQ(askedTitle, "Folder");
    // The browser starts from the text now in the box, not from the "/data/jpeg/" that was loaded.
    EXPECT_EQ(askedStart, "/typed/by/hand");
    EXPECT_EQ(edit(CSetPathDlg::kJpegDirectory)->text(), "/typed/by/hand");

    answer = QStringLiteral("/chosen");
    // Each button serves its own box: 1080 fills the movie directory and must leave the JPEG one
    // alone, which 1059 asked about above.
    page.findChild<QPushButton*>(QStringLiteral("1080"))->click();
    EXPECT_EQ(edit(CSetPathDlg::kMovieDirectory)->text(), "/chosen");
    EXPECT_EQ(edit(CSetPathDlg::kJpegDirectory)->text(), "/typed/by/hand");
}

}  // namespace
}  // namespace halvue
