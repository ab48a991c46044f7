// Saves a picture of the main window with a file loaded, for the README:
//   gui_window_shot INPUT OUTPUT.png [FIND_TEXT]
// With FIND_TEXT the search line is open and the first match of that text is highlighted.
// Runs on a real display (e.g. under xvfb-run) so that fonts and style are those a user sees.

#include <cstdio>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "application.hpp"
#include "line_field.hpp"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT.png [FIND_TEXT]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    korvelin::Application window("korvelin");
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    window.findChild<korvelin::LineField*>("input_entry")
        ->set_text(QString::fromLocal8Bit(argv[1]));
    if (argc == 4) {
        window.find();
        QTest::keyClicks(window.findChild<QLineEdit*>("find_entry"),
                         QString::fromLocal8Bit(argv[3]));
        window.find_next();
        if (!QTest::qWaitFor([&] { return !window.searching(); }, 5000)) return 1;
    }
    QTest::qWait(200);
    if (!window.grab().save(QString::fromLocal8Bit(argv[2]), "PNG")) return 1;
    return 0;
}
