/*
 * Hands the command line to CMarloCamApp and returns its result.
 */
#include "halvue/app/main_dialog.h"

int main(int argc, char** argv) {
    return halvue::CMarloCamApp::run(argc, argv);
}
