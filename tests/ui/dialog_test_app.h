// The QApplication of a dialog test program, made on first use and deliberately never
// destroyed: a QApplication torn down by the exit handlers crashes in Qt's own clean-up once
// input events were sent.
#pragma once

#include <QApplication>

inline QApplication& DialogTestApp() {
    static int argc = 1;
    static char name[] = "dialog-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Constructed first in a fixture, so that the fixture's widgets find the application.
struct DialogTestAppFirst {
    DialogTestAppFirst() { DialogTestApp(); }
};
