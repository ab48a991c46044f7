// Saves a picture of the main window with a file loaded, for the README:
//   gui_window_shot INPUT OUTPUT.png
// Runs on a real display (e.g. under xvfb-run) so that fonts and style are those a user sees.

#include <cstdio>

#include <QApplication>
#include <QTest>

#include "application.hpp"
#include "line_field.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    korvelin::Application window("korvelin");
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    window.findChild<korvelin::LineField*>("input_entry")
        ->set_text(QString::fromLocal8Bit(argv[1]));
    QTest::qWait(200);
    if (!window.grab().save(QString::fromLocal8Bit(argv[2]), "PNG")) return 1;
    return 0;
}
