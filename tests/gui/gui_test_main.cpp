// The window tests run in one process with one QApplication, on the offscreen platform unless
// another is chosen.

#include <gtest/gtest.h>
#include <QApplication>
#include <QStandardPaths>

namespace {

QtMessageHandler default_handler = nullptr;

// The offscreen platform warns on every window it sizes; the rest is passed on.
void quieter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("does not support propagateSizeHints"))) return;
    default_handler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery only lists the names and needs no display.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's own dialogs, so that the tests can look into them.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // Settings of the tests' own, so that what a file dialog remembers from other runs (its
    // last folder, its history) neither reaches the tests nor the user's own settings.
    QStandardPaths::setTestModeEnabled(true);
    default_handler = qInstallMessageHandler(quieter);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
