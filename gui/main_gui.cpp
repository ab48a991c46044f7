// Entry point of the window module, loaded by the executable when it starts without arguments.

#include <QApplication>

#include "application.hpp"

#if defined(_WIN32)
#define KORVELIN_EXPORT __declspec(dllexport)
#else
#define KORVELIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" KORVELIN_EXPORT int korvelin_main_gui(int argc, char** argv) {
    QApplication app(argc, argv);
    korvelin::Application window;
    window.show();
    return app.exec();
}
