/*
 * Checks that messages posted to a Qt object from two threads wait in its event queue, then arrive
 * in posting order on the object's own thread, told apart from ordinary user events.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <thread>
#include <vector>

#include "halvue/platform/post_message.h"

using namespace halvue::platform;

namespace {
struct Received {
    int msg;
    intptr_t wParam;
    intptr_t lParam;
    bool onOwnThread;
};

class Receiver : public QObject {
public:
    std::vector<Received> got;
    int others = 0;

protected:
    bool event(QEvent* e) override {
        if (const MessageEvent* m = AsMessage(e)) {
            // Copies the fields out, since Qt deletes a posted event once it has been delivered.
            got.push_back(
                {m->msg(), m->wParam(), m->lParam(), QThread::currentThread() == thread()});
            return true;
        }
        if (e->type() == QEvent::User)
            ++others;
        return QObject::event(e);
    }
};
}  // namespace

TEST(PostMessage, QueuesInOrderFromAnyThreadAndIsRecognised) {
    int argc = 1;
    char name[] = "platform_message_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    Receiver r;

    EXPECT_TRUE(PostMessage(&r, WM_APP + 3, 3, 2));
    std::thread worker([&] {
        PostMessage(&r, WM_APP + 4, 1, 16);
        PostMessage(&r, WM_DELTA_BUTTON, 1234, WM_LBUTTONDOWN);
    });
    // Joining before the queue is drained guarantees that both worker messages are in it, behind
    // the one posted above, so the indices below are fixed.
    worker.join();
    QCoreApplication::postEvent(&r, new QEvent(QEvent::User));
    EXPECT_TRUE(r.got.empty()) << "posting must not deliver synchronously";
    EXPECT_FALSE(PostMessage(nullptr, WM_APP, 0, 0));

    // No event loop runs here, so delivery happens only in this call, on the thread that created
    // the receiver.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(r.got.size(), 3u);
    // WM_APP is 0x8000, so WM_APP + 3 arrives as 0x8003.
    EXPECT_EQ(r.got[0].msg, 0x8003);
    EXPECT_EQ(r.got[0].wParam, 3);
    EXPECT_EQ(r.got[0].lParam, 2);
    EXPECT_EQ(r.got[1].msg, 0x8004);
    EXPECT_EQ(r.got[2].msg, 0x0405);
    EXPECT_EQ(r.got[2].lParam, 513);
    for (const auto& m : r.got) EXPECT_TRUE(m.onOwnThread);
    EXPECT_EQ(r.others, 1) << "other events are not mistaken for messages";
}
