// One QApplication for a test executable, made on first use, and a receiver that records the
// numbered messages posted to it.
#pragma once

#include <QApplication>
#include <QObject>

#include <vector>

#include "halvue/platform/post_message.h"

namespace halvue::test {

// Never destroyed: widgets of static lifetime and Qt's own globals may outlive main().
inline QApplication& TestApp() {
    static int argc = 1;
    static char name[] = "halvue-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

struct PostedMessage {
    int msg;
    intptr_t wParam;
    intptr_t lParam;
};

class MessageRecorder : public QObject {
public:
    std::vector<PostedMessage> messages;

protected:
    bool event(QEvent* event) override {
        if (const auto* m = platform::AsMessage(event)) {
            messages.push_back({m->msg(), m->wParam(), m->lParam()});
            return true;
        }
        return QObject::event(event);
    }
};

}  // namespace halvue::test
