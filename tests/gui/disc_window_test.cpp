// Disc images in the window: opened or dropped, a disc offers its executables, the boot file
// first; the chosen one is what the preview, the range fields and Disassemble work on, and the
// title names the disc and the file. Typed into Input, an image is any file, as before.

#include <cstdlib>
#include <functional>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "disc_chooser.hpp"
#include "gui_fixture.hpp"

namespace korvelin::test {
namespace {

class DiscWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (std::system("command -v xorriso >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xorriso is not installed";
        QDir(dir.path()).mkpath(QStringLiteral("root/BIN"));
        write_file(QStringLiteral("root/SYSTEM.CNF"), text("BOOT = cdrom:\\MAIN.EXE;1\r\n"));
        write_file(QStringLiteral("root/MAIN.EXE"), main_exe);
        write_file(QStringLiteral("root/BIN/TOOL.EXE"), tool_exe);
        const std::string command = "cd '" + dir.path().toStdString() +
                                    "' && xorriso -as mkisofs -quiet -V WINDOW -o game.iso root "
                                    "2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    static Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

    void drop(const QString& file) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(file)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &event);
    }

    const Bytes main_exe = make_exe(0x80010000, {0x27BDFFE8, 0x03E00008, 0x00000000, 0x00000000});
    const Bytes tool_exe = make_exe(0x80020000, {0x24020001, 0x03E00008, 0x00000000, 0x00000000});
};

TEST_F(DiscWindowTest, DroppedDiscOffersItsExecutablesBootFirst) {
    QStringList offered;
    ModalProbe probe([&](QWidget* modal) {
        auto* list = modal->findChild<QListWidget*>(QStringLiteral("disc_files"));
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < list->count(); ++i) offered.append(list->item(i)->text());
        list->setCurrentRow(1);
        modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    drop(path(QStringLiteral("game.iso")));
    EXPECT_TRUE(probe.seen);
    EXPECT_EQ(offered, (QStringList{"\\MAIN.EXE;1 (boot file)", "\\BIN\\TOOL.EXE;1"}));
    EXPECT_EQ(info(), "Input File Loaded");
    EXPECT_EQ(window->disassembler().in_bytes(), tool_exe);
    EXPECT_EQ(window->windowTitle(), "Korvelin v0.7.1 - game.iso - \\BIN\\TOOL.EXE;1");
    // The range fields and the preview are the chosen executable's.
    EXPECT_EQ(field("rs_var")->text(), "0x80020000");
    EXPECT_TRUE(pane_lines().front().startsWith("0x80020000 ADDIU v0, zr, 0x0001"))
        << pane_lines().front().toStdString();

    // F5 reads the same file of the disc again, without asking.
    QTest::keyClick(field("input_entry"), Qt::Key_F5);
    EXPECT_EQ(window->disassembler().in_bytes(), tool_exe);
    EXPECT_EQ(window->windowTitle(), "Korvelin v0.7.1 - game.iso - \\BIN\\TOOL.EXE;1");

    // Disassemble lists the chosen file.
    field("output_entry")->set_text(path(QStringLiteral("out.txt")));
    disassemble();
    QFile out(path(QStringLiteral("out.txt")));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_TRUE(out.readAll().startsWith("0x80020000 ADDIU v0, zr, 0x0001\n"));
}

TEST_F(DiscWindowTest, CancelledChoiceKeepsWhatWasLoaded) {
    const QString other = write_file(QStringLiteral("code.bin"), text("\x08\x00\xE0\x03"));
    load(other);
    ModalProbe probe([](QWidget* modal) { modal->close(); });
    drop(path(QStringLiteral("game.iso")));
    EXPECT_TRUE(probe.seen);
    EXPECT_EQ(info(), "No executable chosen");
    EXPECT_EQ(window->disassembler().in_bytes(), text("\x08\x00\xE0\x03"));
    EXPECT_EQ(window->windowTitle(), "Korvelin v0.7.1 - code.bin");
}

// The BIN a sheet names is input as much as the sheet: Disassemble never writes over it, even
// where the sheet spells its name in another case.
TEST_F(DiscWindowTest, OutputIsNeverTheBinOfTheSheet) {
    QFile::copy(path(QStringLiteral("game.iso")), path(QStringLiteral("game.bin")));
    write_file(QStringLiteral("game.cue"),
               text("FILE \"GAME.BIN\" BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:00:00\n"));
    ModalProbe probe([](QWidget* modal) {
        modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    drop(path(QStringLiteral("game.cue")));
    ASSERT_TRUE(probe.seen);
    ASSERT_EQ(window->disassembler().in_bytes(), main_exe);
    field("output_entry")->set_text(path(QStringLiteral("game.bin")));
    disassemble();
    EXPECT_EQ(info(), "Output File Error!");
    QFile bin(path(QStringLiteral("game.bin"))), iso(path(QStringLiteral("game.iso")));
    ASSERT_TRUE(bin.open(QIODevice::ReadOnly) && iso.open(QIODevice::ReadOnly));
    EXPECT_EQ(bin.readAll(), iso.readAll());
}

// Typed into Input, a disc image loads as any file, as it always has.
TEST_F(DiscWindowTest, TypedImageIsAnyFile) {
    load(path(QStringLiteral("game.iso")));
    QFile iso(path(QStringLiteral("game.iso")));
    ASSERT_TRUE(iso.open(QIODevice::ReadOnly));
    const QByteArray bytes = iso.readAll();
    EXPECT_EQ(window->disassembler().in_bytes(), Bytes(bytes.begin(), bytes.end()));
    EXPECT_EQ(window->windowTitle(), "Korvelin v0.7.1 - game.iso");
}

}  // namespace
}  // namespace korvelin::test
