// Saves a picture of the main window with a file loaded, for the README:
//   gui_window_shot INPUT OUTPUT.png [FIND_TEXT] [SWITCH...]
// With FIND_TEXT (may be empty) the search line is open and the first match of that text is
// highlighted. Each SWITCH names a check box of the Format group to turn on (words_var, ...), or
// is symbols=FILE, a symbol map or signature file to load.
// Runs on a real display (e.g. under xvfb-run) so that fonts and style are those a user sees.

#include <cstdio>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

#include "application.hpp"
#include "line_field.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT.png [FIND_TEXT] [SWITCH...]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    korvelin::Application window("korvelin");
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    window.findChild<korvelin::LineField*>("input_entry")
        ->set_text(QString::fromLocal8Bit(argv[1]));
    for (int i = 4; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String("symbols="))) {
            window.load_map(arg.mid(8));
            if (!QTest::qWaitFor([&] { return !window.loading_maps(); }, 5000)) return 1;
            continue;
        }
        auto* box = window.findChild<QCheckBox*>(QString::fromLocal8Bit(argv[i]));
        if (!box) return 1;
        box->setChecked(true);
    }
    if (argc >= 4 && argv[3][0] != '\0') {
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
