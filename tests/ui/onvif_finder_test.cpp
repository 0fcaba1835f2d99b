// "Find cameras" and "Add camera" on the camera list page against halvue-camsim: the window
// keeps running while the network is asked, and what is added lands in the settings copies.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <chrono>

#include "halvue/config.h"
#include "halvue/ui/onvif_finder.h"
#include "halvue/ui/settings_dialog.h"
#include "support/camsim_process.h"
#include "support/discovery_flood.h"
#include "ui/dialog_test_app.h"

namespace halvue {
namespace {

class OnvifFinderTest : public ::testing::Test, DialogTestAppFirst {
protected:
    void SetUp() override {
        ASSERT_TRUE(camsim.start(
            {"--wsd-port", "0", "--auth", "none", "--user", "admin", "--password", "pw"}))
            << camsim.error();
        finder = dialog.cameraPage()->onvifFinder();
        finder->unicastTo = "127.0.0.1:" + std::to_string(camsim.discoveryPort());
        finder->discoveryTimeoutMs = 1000;
    }

    // Runs the event loop until the finder is idle; false on a hang.
    bool WaitIdle() {
        const auto* find = finder->findChild<QPushButton*>(OnvifFinder::kFindName);
        for (int waited = 0; waited < 20000; waited += 20) {
            if (!finder->busy() && find->isEnabled())
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    test::CamsimProcess camsim;
    CameraList cameras{};
    CSettingDlg dialog{cameras, PathSettings{}};
    OnvifFinder* finder = nullptr;
};

TEST_F(OnvifFinderTest, FindsAndAddsACameraWithoutBlockingTheWindow) {
    QTest::mouseClick(finder->findChild<QPushButton*>(OnvifFinder::kFindName), Qt::LeftButton);
    // The click returned at once; the search goes on behind it.
    EXPECT_TRUE(finder->busy());
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(finder->list()->topLevelItemCount(), 1) << finder->status().toStdString();
    EXPECT_EQ(finder->list()->topLevelItem(0)->text(0), "halvue-camsim");

    finder->findChild<QLineEdit*>(OnvifFinder::kUserName)->setText("admin");
    finder->findChild<QLineEdit*>(OnvifFinder::kPasswordName)->setText("pw");
    QStringList offered;
    finder->chooseProfile = [&](const QStringList& profiles) {
        offered = profiles;
        return 1;
    };
    QTest::mouseClick(finder->findChild<QPushButton*>(OnvifFinder::kAddName), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(dialog.cameraPage()->rowCount(), 1) << finder->status().toStdString();
    EXPECT_EQ(offered.size(), 2);

    dialog.accept();
    CameraList taken{};
    CameraExtraList extras{};
    dialog.takeCameras(taken, extras);
    EXPECT_EQ(taken[1].modelCode, kModelGenericHttp);
    EXPECT_EQ(taken[1].httpPort, camsim.port());
    EXPECT_EQ(extras[1].streamAddress,
              "http://127.0.0.1:" + std::to_string(camsim.port()) + "/sub/video0.mjpg");
}

TEST_F(OnvifFinderTest, AWrongPasswordAddsNothingAndSaysWhy) {
    finder->find();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(finder->list()->topLevelItemCount(), 1);
    finder->findChild<QLineEdit*>(OnvifFinder::kUserName)->setText("admin");
    finder->findChild<QLineEdit*>(OnvifFinder::kPasswordName)->setText("nope");
    finder->addSelected();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(dialog.cameraPage()->rowCount(), 0);
    EXPECT_TRUE(finder->status().contains("not authorized")) << finder->status().toStdString();
}

TEST_F(OnvifFinderTest, ALoginTheListCannotKeepIsRefusedBeforeTheCameraIsAsked) {
    finder->find();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(finder->list()->topLevelItemCount(), 1);
    const std::string before = camsim.log();
    const struct {
        QString user, password;
        const char* why;
    } cases[] = {
        {QStringLiteral("admin"), QString(50, u'p'), "the password is longer than 49 characters"},
        {QString(50, u'u'), QStringLiteral("pw"), "the user ID is longer than 49 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        finder->findChild<QLineEdit*>(OnvifFinder::kUserName)->setText(c.user);
        finder->findChild<QLineEdit*>(OnvifFinder::kPasswordName)->setText(c.password);
        finder->addSelected();
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(dialog.cameraPage()->rowCount(), 0);
        EXPECT_TRUE(finder->status().contains(QString::fromLatin1(c.why)))
            << finder->status().toStdString();
    }
    EXPECT_EQ(camsim.log(), before);
}

// The address typed in the finder is asked directly, as on a network without multicast; a text
// that is no host is refused before anything is sent.
TEST_F(OnvifFinderTest, AnAddressTypedInTheFinderIsAskedByUnicast) {
    finder->unicastTo.clear();
    auto* address = finder->findChild<QLineEdit*>(OnvifFinder::kAddressName);
    ASSERT_NE(address, nullptr);
    address->setText(QStringLiteral(" 127.0.0.1:%1 ").arg(camsim.discoveryPort()));
    QTest::mouseClick(finder->findChild<QPushButton*>(OnvifFinder::kFindName), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(finder->list()->topLevelItemCount(), 1) << finder->status().toStdString();
    EXPECT_EQ(finder->list()->topLevelItem(0)->text(0), "halvue-camsim");
    EXPECT_EQ(finder->list()->topLevelItem(0)->text(1), "127.0.0.1");

    // A port nobody answers on: the search ends with nothing found.
    finder->list()->clear();
    address->setText(
        QStringLiteral("127.0.0.1:%1")
            .arg(camsim.discoveryPort() == 65535 ? 65534 : camsim.discoveryPort() + 1));
    finder->find();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(finder->list()->topLevelItemCount(), 0);

    for (const char* bad : {"127.0.0.1 -x", "host/path", "a\tb"}) {
        SCOPED_TRACE(bad);
        address->setText(QString::fromLatin1(bad));
        finder->find();
        EXPECT_FALSE(finder->busy());
        EXPECT_TRUE(finder->status().contains("is not a host name or address"))
            << finder->status().toStdString();
    }
}

TEST_F(OnvifFinderTest, ClosingWhileSearchingDoesNotWaitForTheTimeout) {
    auto* lone = new OnvifFinder;
    lone->unicastTo = finder->unicastTo;
    lone->discoveryTimeoutMs = 60000;
    lone->find();
    ASSERT_TRUE(lone->busy());
    delete lone;  // cancels; a hang here fails the test by its time limit
}

// A peer that floods the search with answers: closing the dialog returns at once, and the
// search it leaves behind reports to nobody.
TEST(OnvifFinderFlood, ClosingDuringAFloodReturnsAtOnce) {
    DialogTestApp();
    test::DiscoveryFlood flood;
    auto* finder = new OnvifFinder;
    finder->unicastTo = "127.0.0.1:" + std::to_string(flood.port());
    finder->discoveryTimeoutMs = 10000;
    finder->find();
    ASSERT_TRUE(finder->busy());
    const auto floodEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (flood.answersSent() < 2000 && std::chrono::steady_clock::now() < floodEnd)
        QTest::qWait(5);
    ASSERT_GE(flood.answersSent(), 2000u);
    // A destructor that waits for a search that the flood keeps going would wait for ever: the
    // peer falls silent after 3 s, so a waiting destructor fails the check instead of hanging.
    std::thread silence([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        flood.stop();
    });
    const auto begin = std::chrono::steady_clock::now();
    delete finder;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - begin);
    EXPECT_LE(took.count(), 100);
    silence.join();
    QTest::qWait(200);  // a report from the search, if any came, finds no finder
}

}  // namespace
}  // namespace halvue
