// The main window: loading, Disassemble, status texts, keys, file dialogs and text dialogs.

#include <sys/stat.h>

#include <functional>
#include <sstream>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextFragment>
#include <QTextLayout>
#include <QTimer>

#include "cli.hpp"
#include "disassembler.hpp"
#include "example_code.hpp"
#include "gui_fixture.hpp"
#include "listing_choices.hpp"
#include "psx_header.hpp"
#include "reference_listing.hpp"
#include "text_dialog.hpp"

namespace korvelin::test {
namespace {

// The example code as a vector. As a raw file its eight words make 0x20 bytes, a number the range
// texts below rely on, and several tests name its instructions by address and pane line, so a
// change to the words changes those expectations too.
const std::vector<std::uint32_t> EXAMPLE(example::WORDS.begin(), example::WORDS.end());

// A file that cannot be opened gives a marker text rather than an empty array, so a check that a
// listing is empty also fails when no file was written at all.
QByteArray read_all(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A literal becomes a view that ends before its first zero byte, so no terminator reaches the file
// and a text with a zero byte inside would be cut there.
Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Chooses a file in a file dialog as a user typing its path would. selectFile() goes through
// the dialog's folder model, which fills on a thread of its own: choosing before it was ready
// now and then left the dialog open and the test waiting. Typing into the name line does not.
void choose(QFileDialog* dialog, const QString& file) {
    // The name belongs to the line edit of Qt's own dialog, so this needs native dialogs switched
    // off, as the test program's main does. The ASSERT below leaves this helper and not the test
    // that called it, hence the callers' own checks of the result.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(file);
    // QFileDialog declares accept() protected while QDialog has it public. The call through the
    // base is virtual and still reaches the file dialog's own checks and its default suffix.
    static_cast<QDialog*>(dialog)->accept();
    // The dialog may refuse the name and stay open. Rejecting it ends its event loop, so the test
    // reports a failure and goes on instead of waiting for ever.
    if (dialog->isVisible()) {
        ADD_FAILURE() << "the file dialog stayed open";
        dialog->reject();
    }
}

// Collects the visible text dialogs among the application's top-level windows. One that is closed
// but not yet deleted is left out. Qt promises no order for these windows, so a test with several
// different dialogs has to sort or search them.
std::vector<TextDialog*> text_dialogs() {
    std::vector<TextDialog*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<TextDialog*>(w); d && d->isVisible()) out.push_back(d);
    return out;
}

// Records the text of a label each time it is drawn.
class PaintRecorder : public QObject {
  public:
    // The recorder sees the label's events from here on, so it must be made after any step whose
    // status text should not count. It keeps a plain pointer to the label and does not own it.
    explicit PaintRecorder(QLabel* label) : label_(label) { label->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A filter runs before the label handles the event, so this is the text about to be drawn.
        // Returning false afterwards lets the label paint as usual.
        if (watched == label_ && event->type() == QEvent::Paint) drawn.push_back(label_->text());
        return false;
    }
    // One entry per paint, in order, so the same text can follow itself. Check that the list is
    // not empty before taking its first or last entry.
    QStringList drawn;

  private:
    QLabel* label_;
};

TEST_F(WindowTest, StartsWithTitleSwitchesStatusAndMenus) {
    EXPECT_EQ(window->windowTitle(), "Korvelin v0.7.1");
    // A QIcon made from a missing file is not null itself; asking for a pixmap shows whether there
    // is a picture behind it.
    EXPECT_FALSE(QApplication::windowIcon().pixmap(16, 16).isNull());
    EXPECT_TRUE(window->findChild<QCheckBox*>("labels_var")->isChecked());
    EXPECT_FALSE(window->findChild<QCheckBox*>("psig_var")->isChecked());
    EXPECT_EQ(info(), "...");

    // An & marks each menu's and item's Alt letter.
    const std::vector<std::pair<QString, QStringList>> menus = {
        {"&File",
         {"&Open...\tCtrl+O", "&Reload input file\tF5", "", "&Choose output file...\tCtrl+S", "",
          "&Load symbol map...", "Clear symbol &maps", "", "E&xit\tCtrl+Q"}},
        {"&Action", {"&Disassemble\tF4"}},
        {"&Search",
         {"&Go to...\tCtrl+G", "&Find...\tCtrl+F", "Find &next\tF3", "Find &previous\tShift+F3"}},
        {"&Tools", {"PS-X EXE &header...\tCtrl+H", "&Library report..."}},
        {"&Help", {"&Command-Line Interface", "&About"}},
    };
    const QList<QAction*> bar = window->menuBar()->actions();
    // The loop below indexes the bar by the expected list, so a wrong count has to end the test
    // here.
    ASSERT_EQ(bar.size(), static_cast<qsizetype>(menus.size()));
    for (std::size_t i = 0; i < menus.size(); ++i) {
        QMenu* menu = bar[static_cast<qsizetype>(i)]->menu();
        EXPECT_EQ(menu->title(), menus[i].first);
        EXPECT_FALSE(menu->isTearOffEnabled());
        QStringList entries;
        // A separator goes in as an empty text, so the comparison covers where the groups are
        // divided as well as the items' names and order.
        for (QAction* a : menu->actions()) entries << (a->isSeparator() ? QString() : a->text());
        EXPECT_EQ(entries, menus[i].second) << menus[i].first.toStdString();
        // The key names are hints only: the key handler serves them.
        for (QAction* a : menu->actions()) EXPECT_TRUE(a->shortcut().isEmpty());
    }
}

TEST_F(WindowTest, TypingAPathTriesALoadAtEveryKeystroke) {
    const Bytes data = words_to_bytes(EXAMPLE);
    const QString file = write_file("code.bin", data);
    LineField* input = field("input_entry");
    // The spy counts from its creation, so it has to exist before the typing begins.
    QSignalSpy writes(input, &LineField::text_written);
    type_into(input, file);
    // One notification per typed character (the field was empty, so clearing it was no edit).
    EXPECT_EQ(writes.count(), file.size());
    // The shorter paths typed on the way name no such file and fail to load. The last character
    // completes the path, and that load sets the final status.
    EXPECT_EQ(info(), "Input File Loaded");
    EXPECT_EQ(window->disassembler().in_bytes(), data);
    // Raw data is listed from 0xF800. Eight words are 0x20 bytes, so the addresses run from 0xf800
    // to 0xf820 and the file positions from 0x0 to 0x20, with a size of 0x20.
    EXPECT_EQ(range_texts(),
              (std::vector<QString>{"0xf800", "0xf800", "0xf820", "0x0", "0x20", "0x20"}));
}

TEST_F(WindowTest, ReloadReadsTheFileAgainThroughAnUnchangedWrite) {
    const QString file = write_file("code.bin", words_to_bytes(EXAMPLE));
    load(file);
    const Bytes exe = make_exe(0x80010000, EXAMPLE);
    // The file changes under the same path, from raw words to an executable. The field's text
    // stays equal, so a load that depended on the text changing would miss the new contents.
    write_file("code.bin", exe);
    QTest::keyClick(field("input_entry"), Qt::Key_F5);
    EXPECT_EQ(window->disassembler().in_bytes(), exe);
    EXPECT_EQ(field("input_entry")->text(), file);
    // This field holds the address of file position 0. The code belongs at 0x80010000 and follows
    // a header of 0x800 bytes, so position 0 falls on 0x8000f800 and the range starts at 0x800.
    EXPECT_EQ(field("sa_var")->text(), "0x8000f800");
    EXPECT_EQ(field("fs_var")->text(), "0x800");
}

TEST_F(WindowTest, InputFailuresShowAnErrorAndKeepTheData) {
    const Bytes data = words_to_bytes(EXAMPLE);
    const QString good = write_file("good.bin", data);
    const QString fifo = path("fifo");
    // Nobody writes to this FIFO, so a plain open for reading would wait without end, and a window
    // that tried it would hang the test.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = path("folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    // A FIFO or a device would block or never end: they are refused, never read.
    for (const QString& bad : {path("missing.bin"), QString(), folder, fifo,
                               QStringLiteral("/dev/zero"), QStringLiteral("/dev/null")}) {
        SCOPED_TRACE(bad.toStdString());
        load(good);
        // The start is moved off its default, so a failed load that reset the range to the data's
        // full extent would show in the comparison below.
        type_into(field("fs_var"), "4");
        const auto texts = range_texts();
        // The path is written in one go. Typed by character, its shorter forms would be tried as
        // files of their own before the whole path.
        field("input_entry")->set_text(bad);
        EXPECT_EQ(info(), "Input File Error!");
        EXPECT_EQ(window->disassembler().in_bytes(), data);
        EXPECT_EQ(range_texts(), texts);
    }
}

// The states of the two check boxes. The reference settings take the label switch the other way
// round, as a wish for no labels, so the test passes it negated.
struct SwitchCase {
    bool labels;
    bool psig;
};

// Runs the four combinations of the two switches through the button and compares each file with a
// listing made by a separate disassembler from the same bytes. That covers the path from check box
// to file, not just the formatting.
TEST_F(WindowTest, DisassembleWritesTheListingWithTheSwitches) {
    const Bytes data = make_exe(0x80010000, EXAMPLE);
    const QString input = write_file("code.exe", data);
    for (const SwitchCase c : {SwitchCase{true, false}, SwitchCase{false, false},
                               SwitchCase{true, true}, SwitchCase{false, true}}) {
        SCOPED_TRACE(testing::Message() << "labels " << c.labels << " psig " << c.psig);
        load(input);
        window->findChild<QCheckBox*>("labels_var")->setChecked(c.labels);
        window->findChild<QCheckBox*>("psig_var")->setChecked(c.psig);
        const QString output = path("out.txt");
        field("output_entry")->set_text(output);
        QTest::mouseClick(window->findChild<QPushButton*>("disassemble"), Qt::LeftButton);
        wait_for_write();
        EXPECT_EQ(info(), "Done!");

        PSXDisassembler expected(data);
        const std::string text =
            expected.process(reference::settings(input.toStdString(), !c.labels, c.psig)).text();
        QByteArray written = read_all(output);
        // With this switch the first line differs from run to run, so both texts are compared from
        // their first line end on. The fixed parts of that line, its semicolon and the input's
        // file name, are checked on their own.
        if (c.psig) {
            // The first line carries the date of the run.
            ASSERT_TRUE(written.startsWith(";"));
            EXPECT_TRUE(written.left(written.indexOf('\n')).endsWith(" code.exe"));
            written = written.mid(written.indexOf('\n'));
            EXPECT_EQ(written.toStdString(), text.substr(text.find('\n')));
        } else {
            EXPECT_EQ(written.toStdString(), text);
        }
    }
}

TEST_F(WindowTest, DisassembleWritesThePlayStationNames) {
    // CFC2 t2, FLAG and a printf stub.
    const Bytes data = make_exe(0x80010000, {0x484AF800, 0x240A00A0, 0x01400008, 0x2409003F});
    const QString input = write_file("code.exe", data);
    load(input);
    window->findChild<QCheckBox*>("cop_names_var")->setChecked(true);
    window->findChild<QCheckBox*>("bios_calls_var")->setChecked(true);
    const QString output = path("out.txt");
    field("output_entry")->set_text(output);
    QTest::mouseClick(window->findChild<QPushButton*>("disassemble"), Qt::LeftButton);
    wait_for_write();
    EXPECT_EQ(info(), "Done!");
    EXPECT_EQ(read_all(output).toStdString(),
              "0x80010000 CFC2 t2, FLAG\n"
              "0x80010004 ADDIU t2, zr, 0x00A0\n"
              "0x80010008 JR t2 ; A0:3Fh printf\n"
              "0x8001000C ADDIU t1, zr, 0x003F\n");
}

// The switches of --asm and --data-refs: the listing as the command line writes it, the pane
// with the data references but in its own form.
TEST_F(WindowTest, DisassembleWritesAssemblerSourceAndDataReferences) {
    // LUI a0, 0x8001; ADDIU a0, a0, 0x0084
    const Bytes data = make_exe(0x80010000, {0x3C048001, 0x24840084});
    const QString input = write_file("code.exe", data);
    load(input);
    window->findChild<QCheckBox*>("data_refs_var")->setChecked(true);
    EXPECT_EQ(pane_lines().value(1), "0x80010004 ADDIU a0, a0, 0x0084 ; 0x80010084");
    window->findChild<QCheckBox*>("asm_var")->setChecked(true);
    // The pane keeps its own form with assembler source switched on: the address column stays and
    // registers have no dollar sign. The written file checked below has the assembler's form.
    EXPECT_EQ(pane_lines().value(0), "0x80010000 LUI a0, 0x8001");
    const QString output = path("out.s");
    field("output_entry")->set_text(output);
    QTest::mouseClick(window->findChild<QPushButton*>("disassemble"), Qt::LeftButton);
    wait_for_write();
    EXPECT_EQ(info(), "Done!");
    PSXDisassembler expected(data);
    // The expected text comes from the settings the window's switches stand for. The input path is
    // among them, so a run that passed another path on could differ here.
    const std::string text = expected
                                 .process(run_settings({.style = ListingStyle::assembler,
                                                        .data_refs = true,
                                                        .input_path = input.toStdString()}))
                                 .text();
    EXPECT_EQ(read_all(output).toStdString(), text);
    // The comparison above has the same formatter on both sides and would not notice a change in
    // it. This literal line pins the form itself: dollar registers, a short hexadecimal operand
    // and the reference as a comment.
    EXPECT_NE(text.find(" addiu $a0, $a0, 0x84  # 0x80010084\n"), std::string::npos) << text;
}

// The Program structure switch (--analyze): the pane shows data as data, a word to a line so
// that each line stays its word's; the listing is the command line's.
TEST_F(WindowTest, ProgramStructureListsDataAsData) {
    // A function that loads the address of "Hello PS" and returns, then the string.
    const Bytes data = make_exe(0x80010000, {0x3C048001, 0x03E00008, 0x24840010, 0x00000000,
                                             0x6C6C6548, 0x5350206F, 0x00000000, 0x00000000});
    const QString input = write_file("code.exe", data);
    load(input);
    EXPECT_EQ(pane_lines().value(4), "0x80010010 UNKNOWN 0x6C6C6548");
    // Before the switch the same word was shown as an unknown instruction. Checking it both ways
    // shows that the change comes from the analysis and not from the data.
    window->findChild<QCheckBox*>("analyze_var")->setChecked(true);
    EXPECT_EQ(pane_lines().value(4), "0x80010010 .ascii \"Hell\"");
    EXPECT_EQ(pane_lines().value(5), "0x80010014 .ascii \"o PS\"");
    EXPECT_EQ(pane_lines().value(6), "0x80010018 .ascii \"\\000\\000\\000\\000\"");
    const QString output = path("out.txt");
    field("output_entry")->set_text(output);
    QTest::mouseClick(window->findChild<QPushButton*>("disassemble"), Qt::LeftButton);
    wait_for_write();
    EXPECT_EQ(info(), "Done!");
    PSXDisassembler expected(data);
    const std::string text = expected.process(run_settings({.analyze = true})).text();
    EXPECT_EQ(read_all(output).toStdString(), text);
    // The file joins what the pane splits: one directive at the string's first address covers the
    // words the pane shows on separate lines.
    EXPECT_NE(text.find("0x80010010 .asciz \"Hello PS\"\n"), std::string::npos) << text;
}

TEST_F(WindowTest, DisassembleDrawsWaitBeforeItRuns) {
    load(write_file("code.bin", counting_bytes(1 << 16)));
    field("output_entry")->set_text(path("out.txt"));
    // Made after the load, so the status of the load is not taken for the first text of the run.
    PaintRecorder recorder(window->findChild<QLabel*>("info_var"));
    QTest::keyClick(field("input_entry"), Qt::Key_F4);
    // keyClick has returned by now, so a recorded paint means the label was really drawn during
    // the key's handling and not merely given a new text to draw later.
    ASSERT_FALSE(recorder.drawn.isEmpty());
    EXPECT_EQ(recorder.drawn.front(), "Wait...");
    EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.drawn.back() == "Done!"; }, 2000));
}

TEST_F(WindowTest, OutputFailuresAreNeverReportedAsDone) {
    const Bytes data = words_to_bytes(EXAMPLE);
    const QString input = write_file("code.bin", data);
    const QString link = path("link.bin");
    // A symbolic link to the input. Opening it for writing would empty the input just as its own
    // path would, so comparing path texts is not enough to tell the two apart.
    ASSERT_TRUE(QFile::link(input, link));
    const QString folder = path("folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    load(input);
    // The cases fail at different stages. An empty name or a folder cannot be opened as a file,
    // whereas /dev/full opens and refuses the bytes, so the error appears only once data is
    // written out.
    for (const QString& bad :
         {QString(), path("missing/out.txt"), folder, QStringLiteral("/dev/full"), input, link}) {
        SCOPED_TRACE(bad.toStdString());
        field("output_entry")->set_text(bad);
        disassemble();
        EXPECT_EQ(info(), "Output File Error!");
        // Compared after each case, since the last two name the input itself: a refusal that came
        // after the file was opened for writing would leave it empty.
        EXPECT_EQ(read_all(input).toStdString(), std::string(data.begin(), data.end()));
    }
}

// Without data a run still counts as done and leaves a file. The first run's file is empty; with
// the psig switch the header lines are written all the same and name the default start, F800.
TEST_F(WindowTest, DisassembleBeforeAnyLoadWritesAnEmptyListing) {
    const QString output = path("out.txt");
    field("output_entry")->set_text(output);
    disassemble();
    EXPECT_EQ(info(), "Done!");
    EXPECT_TRUE(read_all(output).isEmpty());

    window->findChild<QCheckBox*>("psig_var")->setChecked(true);
    disassemble();
    EXPECT_EQ(info(), "Done!");
    const QList<QByteArray> lines = read_all(output).split('\n');
    ASSERT_EQ(lines.size(), 6);  // five header lines and the empty text after the last line end
    EXPECT_EQ(lines[1], ";Korvelin v0.7.1");
    EXPECT_EQ(lines[3], " code_start F800");
}

TEST_F(WindowTest, StatusTextClearsThreeSecondsAfterTheLastMessage) {
    auto* timer = window->findChild<QTimer*>("show_info_id");
    EXPECT_EQ(timer->interval(), 3000);
    // The same rule on a shorter delay, so that the test need not wait seconds.
    constexpr int DELAY = 800;
    // Everything below is timed by this delay, so it has to be set before the first message.
    window->set_info_clear_delay(std::chrono::milliseconds(DELAY));
    window->show_info("first");
    QTest::qWait(DELAY * 5 / 8);
    // With a delay of 800 ms each wait is 500 ms. The second message comes at 500 and is looked at
    // near 1000: a timer left from the first would have fired at 800, while the second's own is
    // due at 1300.
    window->show_info("second");
    // The first message's timer would have fired by now had it not been cancelled.
    QTest::qWait(DELAY * 5 / 8);
    EXPECT_EQ(info(), "second");
    EXPECT_TRUE(QTest::qWaitFor([&] { return info() == "..."; }, 3000));

    // With false the message stays until another replaces it, as suits a run of unknown length.
    // The timer has already fired here, so an active one could only come from this call.
    window->show_info("Wait...", false);
    EXPECT_FALSE(timer->isActive());
    window->show_info("Done!");
    EXPECT_TRUE(timer->isActive());
}

// What a key press was seen to cause. The test reads it from traces: a status text, a file dialog,
// or one more text dialog.
enum class Effect { none, disassemble, reload, open_dialog, save_dialog, header };

// One key press: the object name of the widget that gets it, the key with its modifiers, and the
// effect expected.
struct KeyCase {
    const char* target;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    Effect effect;
};

TEST_F(WindowTest, KeysRunTheirCommandsOnlyWithTheirModifiers) {
    using M = Qt::KeyboardModifier;
    // Shift, Control and Alt have to match exactly, while the keypad and Meta flags make no
    // difference: F4 with either of those still runs, and Ctrl+O with the keypad flag still opens
    // the dialog. The targets vary so that text fields and the button are both covered.
    const KeyCase cases[] = {
        {"disassemble", Qt::Key_F4, M::NoModifier, Effect::disassemble},
        {"input_entry", Qt::Key_F4, M::NoModifier, Effect::disassemble},
        {"sz_var", Qt::Key_F4, M::KeypadModifier, Effect::disassemble},
        {"disassemble", Qt::Key_F4, M::MetaModifier, Effect::disassemble},
        {"disassemble", Qt::Key_F4, M::ShiftModifier, Effect::none},
        {"disassemble", Qt::Key_F4, M::ControlModifier, Effect::none},
        {"disassemble", Qt::Key_F4, M::AltModifier, Effect::none},
        {"input_entry", Qt::Key_F5, M::NoModifier, Effect::reload},
        {"disassemble", Qt::Key_F5, M::ShiftModifier, Effect::none},
        {"input_entry", Qt::Key_O, M::ControlModifier, Effect::open_dialog},
        {"disassemble", Qt::Key_O, M::ControlModifier | M::KeypadModifier, Effect::open_dialog},
        {"input_entry", Qt::Key_O, M::ControlModifier | M::ShiftModifier, Effect::none},
        {"disassemble", Qt::Key_O, M::ControlModifier | M::AltModifier, Effect::none},
        {"disassemble", Qt::Key_O, M::NoModifier, Effect::none},
        {"output_entry", Qt::Key_S, M::ControlModifier, Effect::save_dialog},
        {"disassemble", Qt::Key_S, M::AltModifier, Effect::none},
        {"disassemble", Qt::Key_H, M::ControlModifier, Effect::header},
        {"disassemble", Qt::Key_H, M::ControlModifier | M::ShiftModifier, Effect::none},
        {"disassemble", Qt::Key_F6, M::NoModifier, Effect::none},
    };
    // A file is loaded and no output is chosen. F5 then ends in a load message, and F4 in an
    // output error at once, without a run to wait for.
    load(write_file("code.bin", words_to_bytes(EXAMPLE)));
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.target << " key " << c.key << " modifiers " << c.modifiers.toInt());
        // Resets the status each round, so that a message from the case before is not read as this
        // key's effect. False keeps the clearing timer from changing it meanwhile.
        window->show_info("ready", false);
        const std::size_t dialogs = text_dialogs().size();
        Effect seen = Effect::none;
        // A file dialog holds up the key click until it is closed, so it has to be examined and
        // closed from this callback. Its accept mode tells opening from saving.
        ModalProbe probe([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (dialog) {
                seen = dialog->acceptMode() == QFileDialog::AcceptOpen ? Effect::open_dialog
                                                                       : Effect::save_dialog;
            }
            modal->close();
        });
        auto* target = window->findChild<QWidget*>(QLatin1String(c.target));
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, c.key, c.modifiers);
        if (info() == "Output File Error!") seen = Effect::disassemble;
        if (info() == "Input File Loaded") seen = Effect::reload;
        if (text_dialogs().size() > dialogs) seen = Effect::header;
        EXPECT_EQ(seen, c.effect);
        // The header dialog is not modal and would stay open into the next case, so whatever the
        // key opened is closed here.
        for (TextDialog* d : text_dialogs()) d->close();
    }
}

TEST_F(WindowTest, KeysInDialogWindowsAreLeftToThem) {
    // The dialog opens without an input too and then shows a short notice, so nothing has to be
    // loaded first.
    window->show_header();
    ASSERT_EQ(text_dialogs().size(), 1u);
    TextDialog* dialog = text_dialogs().front();
    window->show_info("ready", false);
    QTest::keyClick(dialog, Qt::Key_F4);
    QTest::keyClick(dialog, Qt::Key_H, Qt::ControlModifier);
    // Had F4 reached the window, the missing output file would have changed this status; had
    // Ctrl+H reached it, a second dialog would be open.
    EXPECT_EQ(info(), "ready");
    EXPECT_EQ(text_dialogs().size(), 1u);
    // Escape closes the dialog.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(text_dialogs().empty());
}

// The psig switch's state with the filters the save dialog should then offer, in order, and the
// suffix it adds to a name typed without one.
struct SaveCase {
    bool psig;
    QStringList filters;
    QString suffix;
};

TEST_F(WindowTest, SaveDialogOrdersItsFiltersByThePsigSwitch) {
    const SaveCase cases[] = {
        {false, {"Text file (*.txt)", "PSIG file (*.psig)", "All types (*)"}, "txt"},
        {true, {"PSIG file (*.psig)", "Text file (*.txt)", "All types (*)"}, "psig"},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.suffix.toStdString());
        window->findChild<QCheckBox*>("psig_var")->setChecked(c.psig);
        ModalProbe probe([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
            EXPECT_EQ(dialog->nameFilters(), c.filters);
            EXPECT_EQ(dialog->defaultSuffix(), c.suffix);
            // The name has no suffix, so the dialog adds its default: "listing" comes back as
            // "listing.txt" or "listing.psig".
            choose(dialog, path("listing"));
        });
        window->open_output();
        // The checks inside the callback count for nothing if no dialog opened, so this has to be
        // asked separately.
        EXPECT_TRUE(probe.seen);
        LineField* output = field("output_entry");
        EXPECT_EQ(output->text(), path("listing." + c.suffix));
        // Asks which widget of the window holds its focus, which does not depend on the window
        // being the active one on the platform in use.
        EXPECT_EQ(window->focusWidget(), output);
        EXPECT_EQ(output->cursorPosition(), output->text().size());
    }
    // Assembler source comes first when the listing is one.
    window->findChild<QCheckBox*>("psig_var")->setChecked(false);
    window->findChild<QCheckBox*>("asm_var")->setChecked(true);
    ModalProbe probe([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->nameFilters().value(0), "Assembler source (*.s)");
        EXPECT_EQ(dialog->defaultSuffix(), "s");
        choose(dialog, path("listing"));
    });
    window->open_output();
    EXPECT_TRUE(probe.seen);
    EXPECT_EQ(field("output_entry")->text(), path("listing.s"));
}

TEST_F(WindowTest, OpenDialogLoadsTheChosenFile) {
    const Bytes data = words_to_bytes(EXAMPLE);
    const QString file = write_file("code.bin", data);
    ModalProbe probe([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog->nameFilters(), (QStringList{"All types (*)", "PS-X EXE (*.exe *.psx)"}));
        // An open dialog accepts a name only if the file exists, which is why the file is written
        // before the dialog opens.
        choose(dialog, file);
    });
    window->open_input();
    EXPECT_TRUE(probe.seen);
    EXPECT_EQ(info(), "Input File Loaded");
    EXPECT_EQ(window->disassembler().in_bytes(), data);
    EXPECT_EQ(window->focusWidget(), field("input_entry"));
    EXPECT_EQ(field("input_entry")->cursorPosition(), file.size());

    // A cancelled dialog changes nothing.
    ModalProbe cancel([](QWidget* modal) { modal->close(); });
    window->open_input();
    EXPECT_EQ(field("input_entry")->text(), file);
}

TEST_F(WindowTest, HeaderDialogShowsTheBoxOrAPlaceholder) {
    // The hexadecimal escape ends at the M, which is no hexadecimal digit. A marker going on with
    // a letter from A to F would be read as part of the escape.
    const Bytes exe = make_exe(0x80010000, EXAMPLE, "Sony\x01Marker");
    const QString exe_file = write_file("code.exe", exe);
    const QString raw_file = write_file("code.bin", words_to_bytes(EXAMPLE));
    // Opens the dialog, checks it, and closes it again, so each call finds exactly one. It returns
    // a value, which the ASSERT macros do not allow; an EXPECT and an early return guard the
    // access to the first dialog instead.
    const auto header_text = [&] {
        window->show_header();
        const auto dialogs = text_dialogs();
        EXPECT_EQ(dialogs.size(), 1u);
        if (dialogs.empty()) return QString();
        EXPECT_EQ(dialogs.front()->windowTitle(), "PS-X EXE header");
        EXPECT_FALSE(dialogs.front()->isModal());
        const QString text = dialogs.front()->text();
        dialogs.front()->close();
        return text;
    };
    // This has to come before the first load, for it is the one state without any input.
    EXPECT_EQ(header_text(), "No input file is loaded.");
    load(exe_file);
    // The dialog shows the marker as decoded; only the console escapes control characters.
    EXPECT_EQ(header_text().toStdString(), header_box(PSXHeader::parse(exe), false));
    load(raw_file);
    EXPECT_EQ(header_text(), "The input file is raw data: it has no PS-X EXE header.");
}

TEST_F(WindowTest, CliDialogShowsTheHelpTextAndSeveralMayBeOpen) {
    // The calls return with their dialogs open, so the second opens its own beside the first.
    window->show_cli_help();
    window->show_cli_help();
    const auto dialogs = text_dialogs();
    ASSERT_EQ(dialogs.size(), 2u);
    for (TextDialog* d : dialogs) {
        EXPECT_EQ(d->windowTitle(), "CLI");
        EXPECT_EQ(d->text().toStdString(), help_text("korvelin"));
    }
}

TEST_F(WindowTest, AboutBoxNamesTheProgram) {
    ModalProbe probe([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "About");
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        const QStringList lines = box->text().split('\n');
        // The lines are read by index below, so their number is settled first. The third line is
        // counted but its text is not checked.
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], "PSX Disassembler");
        EXPECT_EQ(lines[1], "Program: Korvelin v0.7.1");
        box->accept();
    });
    window->show_about();
    EXPECT_TRUE(probe.seen);
}

}  // namespace
}  // namespace korvelin::test

namespace korvelin::test {
namespace {

TEST_F(WindowTest, TitleNamesTheLoadedFile) {
    const QString file = write_file("code.bin", words_to_bytes(EXAMPLE));
    load(file);
    EXPECT_EQ(window->windowTitle(), "Korvelin v0.7.1 - code.bin");
    // A failed load keeps the data, and so the title.
    field("input_entry")->set_text(path("missing.bin"));
    EXPECT_EQ(window->windowTitle(), "Korvelin v0.7.1 - code.bin");
}

TEST_F(WindowTest, DroppedFileLoadsAsIfTyped) {
    const Bytes data = words_to_bytes(EXAMPLE);
    const QString file = write_file("dropped.bin", data);
    // The events keep a pointer to this object and do not own it, so it has to outlive both of
    // them.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    // A drag is sent in its two stages, since a drop is offered to a widget only after it accepted
    // the entering drag. Both are sent straight to the window, without a mouse or a drag source.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    EXPECT_EQ(info(), "Input File Loaded");
    EXPECT_EQ(field("input_entry")->text(), file);
    EXPECT_EQ(window->disassembler().in_bytes(), data);

    // This drag carries text and no URL, so there is no file to load and the window must not
    // accept it.
    QMimeData text;
    text.setText("not a file");
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

// Escape closes a menu as a user would, and leaves the menu bar.
void close_menu(QMenu* menu) {
    QTest::keyClick(menu, Qt::Key_Escape);
    QTest::keyClick(menu, Qt::Key_Escape);
    // Waits until the menu is gone, because a popup still open would take the keys the test sends
    // next.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 1000));
}

TEST_F(WindowTest, NewKeysRunCommandsAndMenusOpenFromTheKeyboard) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool runs;
    };
    const Case cases[] = {
        {Qt::Key_Q, Qt::ControlModifier, true}, {Qt::Key_G, Qt::ControlModifier, true},
        {Qt::Key_F, Qt::ControlModifier, true}, {Qt::Key_F3, Qt::NoModifier, true},
        {Qt::Key_F3, Qt::ShiftModifier, true},  {Qt::Key_F10, Qt::NoModifier, true},
        {Qt::Key_Q, Qt::NoModifier, false},     {Qt::Key_F3, Qt::ControlModifier, false},
        {Qt::Key_G, Qt::AltModifier, false},
    };
    // Ctrl+Q runs QCoreApplication::quit, which does nothing while no event loop is exec()ed.
    for (const Case& c : cases) {
        // The handler is called directly, and its result says whether it took the key for a
        // command. That also tells a command without a visible effect from a key that was ignored.
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        EXPECT_EQ(window->key_press(event), c.runs) << c.key << " " << c.modifiers.toInt();
        // Some commands open a window or menu of their own. Closing them after each case keeps
        // them from taking the keys of the checks below.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != window.get() && w->isVisible()) w->close();
    }
    // F10 and Alt with a menu's letter open the menu.
    QMenu* file = window->menuBar()->actions().front()->menu();
    QTest::keyClick(field("input_entry"), Qt::Key_F10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return file->isVisible(); }, 1000));
    close_menu(file);
    // The search line's own Alt letter leaves the menus' letters alone.
    window->find();
    QTest::keyClick(field("input_entry"), Qt::Key_F, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return file->isVisible(); }, 1000));
    close_menu(file);
    QTest::keyClick(field("input_entry"), Qt::Key_D, Qt::AltModifier);
    EXPECT_TRUE(window->findChild<QLineEdit*>("find_entry")->hasFocus());
    // The menus stand in the order File, Action, Search, Tools, Help, so index 3 is Tools.
    QMenu* tools = window->menuBar()->actions()[3]->menu();
    QTest::keyClick(window.get(), Qt::Key_T, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tools->isVisible(); }, 1000));
    close_menu(tools);
}

TEST_F(WindowTest, RangeFieldsFitAnyValueAndShowItInATooltip) {
    load(write_file("code.bin", words_to_bytes(EXAMPLE)));
    // The smallest 64-bit value, -2^63. In hexadecimal it takes a sign, the prefix and sixteen
    // digits, 19 characters, the longest text a range field has to show.
    type_into(field("fs_var"), "-0x8000000000000000");
    for (const char* name : RANGE_FIELDS) {
        LineField* f = field(name);
        SCOPED_TRACE(name);
        EXPECT_EQ(f->toolTip(), f->text());
        const int room =
            f->contentsRect().width() - f->textMargins().left() - f->textMargins().right();
        // Measured in the field's own font against the space left inside its frame and text
        // margins. The fields are compared with the longest text whatever they hold now, so this
        // checks their width and not the current values.
        EXPECT_GE(room,
                  QFontMetrics(f->font()).horizontalAdvance(QStringLiteral("-0x8000000000000000")));
    }
}

TEST_F(WindowTest, OutputFailuresGiveTheirReasonAsTheStatusTooltip) {
    const QString input = write_file("code.bin", words_to_bytes(EXAMPLE));
    const QString fifo = path("fifo");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Besides being a case itself, this folder has to exist for the path through folder/.. below
    // to lead to the map.
    ASSERT_TRUE(QDir().mkdir(path("folder")));
    load(input);
    const QString map = write_file("code.map", bytes_of("0000F800 start\n"));
    // A second name for the map through a symbolic link; the first argument is the target and the
    // second the link.
    ASSERT_TRUE(QFile::link(map, path("map_link.txt")));
    load_map(map);
    struct Case {
        QString output;
        QString reason;  // a part of the tooltip
    };
    const Case cases[] = {
        {QString(), "No output file is chosen."},
        {path("missing/out.txt"), "No such file or directory"},
        {path("folder"), "Is a directory"},
        {QStringLiteral("/dev/full"), "No space left on device"},
        {input, "The output file is the input file."},
        // Refused at once rather than waiting for a reader.
        {fifo, "FIFO"},
        // The listing would replace the names it is made with; the paths' targets are compared.
        {map, "The output file is a loaded symbol map."},
        {path("map_link.txt"), "The output file is a loaded symbol map."},
        {path("folder/../code.map"), "The output file is a loaded symbol map."},
    };
    QLabel* status = window->findChild<QLabel*>("info_var");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        field("output_entry")->set_text(c.output);
        disassemble();
        EXPECT_EQ(info(), "Output File Error!");
        // Only a part of the tooltip is compared, so the wording around the system's reason is
        // free to change.
        EXPECT_TRUE(status->toolTip().contains(c.reason)) << status->toolTip().toStdString();
    }
    // Three of the cases aimed at this file, so its text shows that they were refused before
    // anything was opened for writing.
    EXPECT_EQ(read_all(map), "0000F800 start\n");
    field("output_entry")->set_text(path("out.txt"));
    disassemble();
    EXPECT_EQ(info(), "Done!");
    // A run that succeeds has to take the last failure's reason away, or the tooltip would
    // contradict "Done!".
    EXPECT_TRUE(status->toolTip().isEmpty());
}

TEST_F(WindowTest, ClosingTheWindowCancelsARunAndKeepsTheOldOutput) {
    // 64 MiB are 16,777,216 words, enough that the run is still going when the window is closed.
    // The ASSERT on writing() below makes sure of that, since otherwise the test would show
    // nothing.
    load(write_file("big.bin", counting_bytes(64 << 20)));
    const QString output = write_file("out.txt", bytes_of("old listing\n"));
    field("output_entry")->set_text(output);
    window->process();
    ASSERT_TRUE(window->writing());
    window->close();
    // The run stopped with the window, and nothing of it is left.
    EXPECT_FALSE(window->writing());
    // Delivers whatever the stopped run may still have queued for the window, so a late result
    // would come out before the checks that follow.
    QApplication::processEvents();
    EXPECT_EQ(read_all(output), "old listing\n");
    // Hidden files are listed as well, so a temporary file left beside the output would be found
    // under any name. The list is sorted by name, which fixes the order compared with.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{"big.bin", "out.txt"}));
    EXPECT_NE(info(), "Done!");
}

TEST_F(WindowTest, DisassembleRunsWhileTheWindowAnswers) {
    // 4 MiB are 1,048,576 words: long enough for the steps below to fall within the run, and
    // quicker to wait for than the closing test's data.
    load(write_file("big.bin", counting_bytes(4 << 20)));
    field("output_entry")->set_text(path("out.txt"));
    window->process();
    EXPECT_EQ(info(), "Wait...");
    // The run reads the loaded bytes, not a copy made on the window's thread.
    EXPECT_GE(window->disassembler().shared_bytes().use_count(), 2);
    // A second F4 while the first run writes starts nothing, and says so.
    QTest::keyClick(field("input_entry"), Qt::Key_F4);
    EXPECT_EQ(info(), "Wait... a Disassemble run is under way");
    type_into(field("fs_var"), "0x40");
    EXPECT_EQ(preview()->preview_pos(), 0x40);
    wait_for_write();
    EXPECT_EQ(info(), "Done!");
    // The run used the range at the time of F4.
    PSXDisassembler expected(counting_bytes(4 << 20));
    // The sizes suffice here: had the run taken the start typed while it worked, 0x40, the lines
    // of the first sixteen words would be missing and the file shorter.
    EXPECT_EQ(read_all(path("out.txt")).size(),
              static_cast<qsizetype>(expected.process().text().size()));
}

}  // namespace
}  // namespace korvelin::test

namespace korvelin::test {
namespace {

QString text_of(const QByteArray& bytes) {
    return QString::fromUtf8(bytes);
}

TEST_F(WindowTest, SymbolMapsNameThePreviewAndTheListing) {
    const QString input = write_file("code.exe", make_exe(0x80010000, EXAMPLE));
    load(input);
    // The map's lines are not in order of address, so the names have to be placed by address and
    // not by their position in the file.
    const QString map = write_file("code.map", bytes_of("80010018 leaf\n80010000 start\n"));
    ModalProbe probe([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        choose(dialog, map);
    });
    QTest::mouseClick(window->findChild<QPushButton*>("symbols_entry_browse"), Qt::LeftButton);
    EXPECT_TRUE(probe.seen);
    wait_for_maps();
    EXPECT_EQ(info(), "Symbols Loaded");
    EXPECT_EQ(field("symbols_entry")->text(), map);
    const QStringList pane = pane_lines();
    ASSERT_GE(pane.size(), 4);
    EXPECT_EQ(pane[0], "start:");
    // A label takes a pane line of its own. The word at 0x80010008 is the third, index 2, and
    // start's label moves it to index 3; with no label above it, as in the next test, it is at 2.
    EXPECT_EQ(pane[3], "0x80010008 JAL leaf");

    field("output_entry")->set_text(path("out.txt"));
    window->process();
    window->clear_maps();  // the run has its own share of the names
    wait_for_write();
    EXPECT_EQ(info(), "Done!");
    const QString written = text_of(read_all(path("out.txt")));
    EXPECT_TRUE(written.startsWith("start:\n0x80010000 ADDIU sp, sp, 0xFFE8\n"))
        << written.toStdString();
    EXPECT_TRUE(written.contains("0x80010008 JAL leaf\n"));
    EXPECT_TRUE(written.contains("\nleaf:\n"));

    EXPECT_EQ(field("symbols_entry")->text(), "");
    EXPECT_EQ(pane_lines()[0], "0x80010000 ADDIU sp, sp, 0xFFE8");
    // Loaded again, so that the button is tested with something to clear. Its effect should equal
    // that of the direct call above.
    load_map(map);
    QTest::mouseClick(window->findChild<QPushButton*>("symbols_clear"), Qt::LeftButton);
    EXPECT_EQ(field("symbols_entry")->text(), "");
    EXPECT_EQ(pane_lines()[0], "0x80010000 ADDIU sp, sp, 0xFFE8");
}

TEST_F(WindowTest, AMapThatCannotBeReadKeepsTheNamesLoaded) {
    load(write_file("code.exe", make_exe(0x80010000, EXAMPLE)));
    const QString good = write_file("good.map", bytes_of("80010018 leaf\n"));
    // This file is well formed by itself and clashes with the map already loaded, so the message
    // has to name both places.
    const QString bad = write_file("bad.map", bytes_of("80010000 leaf\n"));  // leaf twice
    load_map(good);
    load_map(bad);
    EXPECT_EQ(info(), "Symbols File Error!");
    EXPECT_EQ(field("symbols_entry")->text(), good);
    load_map(path("missing.map"));
    EXPECT_EQ(field("symbols_entry")->text(), good);
    EXPECT_EQ(pane_lines()[2], "0x80010008 JAL leaf");
    const std::vector<TextDialog*> dialogs = text_dialogs();
    ASSERT_EQ(dialogs.size(), 2u);
    QStringList texts;
    for (TextDialog* d : dialogs) texts << d->text();
    // The dialogs come in no fixed order. Sorted, the message that begins with a path is first,
    // since a slash sorts before the F of the other.
    texts.sort();
    EXPECT_EQ(texts[1],
              "File Error: [Errno 2] No such file or directory: '" + path("missing.map") + "'");
    EXPECT_EQ(texts[0], bad + ":1: name 'leaf' is already the name of 0x80010018 (" + good + ":1)");
    // A message longer than the window's width wraps.
    for (TextDialog* d : dialogs) {
        SCOPED_TRACE(d->text().toStdString());
        // Makes sure the text is long enough to need wrapping; a short one would pass the two
        // checks below without showing anything.
        ASSERT_GT(d->text().size(), TextDialog::COLUMNS);
        auto* view = d->findChild<QPlainTextEdit*>();
        EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
        EXPECT_GT(view->document()->firstBlock().layout()->lineCount(), 1);
    }
    for (TextDialog* d : dialogs) d->close();
}

TEST_F(WindowTest, MapsAreReadOffTheWindowsThreadOneAfterTheOther) {
    const QString input = write_file("code.exe", make_exe(0x80010000, EXAMPLE));
    load(input);
    const QString first = write_file("first.map", bytes_of("80010018 leaf\n"));
    const QString second = write_file("second.map", bytes_of("80010000 start\n"));
    // Both loads are asked for before either is finished, so the second has to queue behind the
    // first and must not replace it.
    window->load_map(first);
    window->load_map(second);
    // Nothing is read yet: the window goes on at once.
    EXPECT_TRUE(window->loading_maps());
    EXPECT_EQ(info(), "Loading Symbols...");
    EXPECT_EQ(field("symbols_entry")->text(), "");
    // A listing now would lack the names: Disassemble says why it waits.
    field("output_entry")->set_text(path("out.txt"));
    window->process();
    EXPECT_EQ(info(), "Wait... the symbol maps are still loading");
    EXPECT_FALSE(window->writing());
    wait_for_maps();
    EXPECT_EQ(info(), "Symbols Loaded");
    // The paths stand in the order of loading, joined by a semicolon and a space.
    EXPECT_EQ(field("symbols_entry")->text(), first + "; " + second);
    EXPECT_EQ(pane_lines()[0], "start:");
    EXPECT_EQ(pane_lines()[3], "0x80010008 JAL leaf");
    // The refused run was dropped and not put off: no listing appears even after the maps are
    // ready.
    EXPECT_FALSE(QFile::exists(path("out.txt")));
    // Clear drops a map being read.
    window->load_map(first);
    window->clear_maps();
    EXPECT_EQ(info(), "...");
    // Gives a read that was already under way the time to finish. Its result must then change
    // neither the status nor the names.
    wait_for_maps();
    EXPECT_EQ(info(), "...");
    EXPECT_EQ(field("symbols_entry")->text(), "");
    EXPECT_EQ(pane_lines()[0], "0x80010000 ADDIU sp, sp, 0xFFE8");
}

// Signature files loaded as maps: the sample's own functions, named in its code.
const QString HELLO_EXE = QStringLiteral(KORVELIN_SAMPLES "/hello.exe");
const QString HELLO_SIG = QStringLiteral(KORVELIN_SAMPLES "/hello.sig");
// Written in capitals because the comparison below raises QColor's lower-case name to capitals
// first.
const QString LIBRARY_COLOUR = QStringLiteral("#4EC9B0");

// Reads through the helper above, so a sample that is missing gives the bytes of its marker text
// and not an empty file.
Bytes read_bytes(const QString& file) {
    const QByteArray bytes = read_all(file);
    return Bytes(bytes.begin(), bytes.end());
}

// Each pane line with the text in the library colour on it.
std::vector<std::pair<QString, QString>> library_coloured(const Preview* view) {
    std::vector<std::pair<QString, QString>> out;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // A fragment is a run of characters in one format, so a coloured name comes out whole,
            // a label with its colon. Text without a colour of its own reports black and does not
            // match.
            if (fragment.charFormat().foreground().color().name().toUpper() == LIBRARY_COLOUR)
                out.emplace_back(block.text(), fragment.text());
        }
    }
    return out;
}

TEST_F(WindowTest, SignatureFilesNameTheLibraryFunctionsInTheirOwnColour) {
    load(HELLO_EXE);
    load_map(HELLO_SIG);
    EXPECT_EQ(info(), "Symbols Loaded");
    EXPECT_EQ(field("symbols_entry")->text(), HELLO_SIG);
    EXPECT_TRUE(text_dialogs().empty());
    const QStringList pane = pane_lines();
    ASSERT_GE(pane.size(), 8);
    EXPECT_EQ(pane[0], "main:");
    EXPECT_EQ(pane[6], "0x80010014 JAL print");
    // print is too short for a signature of its own: main's call names it.
    EXPECT_EQ(library_coloured(preview()),
              (std::vector<std::pair<QString, QString>>{{"main:", "main:"},
                                                        {"0x80010014 JAL print", "print"},
                                                        {"0x8001002C JAL divide", "divide"},
                                                        {"print:", "print:"}}));
    field("output_entry")->set_text(path("out.txt"));
    disassemble();
    EXPECT_EQ(info(), "Done!");
    const QString written = text_of(read_all(path("out.txt")));
    EXPECT_TRUE(written.startsWith("main:\n")) << written.toStdString();
    // The label of divide is checked in the file because at the full range it lies below the
    // pane's last line; the pane shows just the call to it.
    EXPECT_TRUE(written.contains("\ndivide:\n0x8001006C BNE a1, zr, "));
    // Without signature files the pane has no library colour.
    window->clear_maps();
    EXPECT_EQ(pane_lines()[0], "0x80010000 ADDIU sp, sp, 0xFFE8");
    EXPECT_TRUE(library_coloured(preview()).empty());
}

TEST_F(WindowTest, MapNamesWinOverSignatureNamesWhateverTheOrder) {
    load(HELLO_EXE);
    const QString map = write_file("hello.map", bytes_of("80010000 start\n"));
    load_map(HELLO_SIG);
    // The map is loaded second and still wins at the address both of them name.
    load_map(map);
    EXPECT_EQ(field("symbols_entry")->text(), HELLO_SIG + "; " + map);
    const QStringList pane = pane_lines();
    ASSERT_GE(pane.size(), 13);
    // main's place has the map's name, which keeps the text colour; so main's call names no
    // print, and divide, which stands alone, is the library's.
    EXPECT_EQ(pane[0], "start:");
    EXPECT_EQ(pane[6], "0x80010014 JAL 0x80010060");
    EXPECT_EQ(pane[12], "0x8001002C JAL divide");
    EXPECT_EQ(library_coloured(preview()),
              (std::vector<std::pair<QString, QString>>{{"0x8001002C JAL divide", "divide"}}));
}

TEST_F(WindowTest, ABadSignatureFileIsRefusedWithItsMessage) {
    load(HELLO_EXE);
    load_map(HELLO_SIG);
    struct Case {
        const char* name;
        const char* text;
        const char* message;  // after the file's path
    };
    // A native file with a function left open, JSON of the wrong outer kind, and a first line with
    // another format number. The message follows the file's path, with a line number where the
    // native form is concerned.
    const Case cases[] = {
        {"open.sig", "korvelin-signatures 1\nfunction f size 0x4\n0000: 00000000\n",
         ":2: function f has no 'end'"},
        {"object.json", "{\"name\": \"A\"}", ": a JSON signature file is an array of objects"},
        {"later.sig", "korvelin-signatures 2\n",
         ":1: expected a Korvelin signature file (first line 'korvelin-signatures 1') or a JSON "
         "signature file (an array of objects with \"name\", \"sig\" and \"labels\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = write_file(c.name, bytes_of(c.text));
        load_map(file);
        EXPECT_EQ(info(), "Symbols File Error!");
        const std::vector<TextDialog*> dialogs = text_dialogs();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0]->text(), file + c.message);
        // Closed in each round, so that the next one again finds a single dialog.
        dialogs[0]->close();
        EXPECT_EQ(field("symbols_entry")->text(), HELLO_SIG);
        EXPECT_EQ(pane_lines()[0], "main:");
        // The four coloured names of the good signature file: a refused file takes nothing away
        // from those loaded before it.
        EXPECT_EQ(library_coloured(preview()).size(), 4u);
    }
}

TEST_F(WindowTest, AnotherInputIsMatchedAgain) {
    load(HELLO_EXE);
    // A copy in the test's own folder, since the test deletes the file further down and must not
    // touch the sample.
    const QString sig = write_file("hello.sig", read_bytes(HELLO_SIG));
    load_map(sig);
    ASSERT_EQ(pane_lines()[0], "main:");
    // The example's code holds none of the functions; until matched, the pane has no names.
    field("input_entry")->set_text(write_file("code.exe", make_exe(0x80010000, EXAMPLE)));
    EXPECT_EQ(info(), "Input File Loaded");
    EXPECT_TRUE(window->loading_maps());
    EXPECT_EQ(pane_lines()[0], "0x80010000 ADDIU sp, sp, 0xFFE8");
    wait_for_maps();
    // Matching again for a new input keeps the load's message; it does not announce the symbols a
    // second time.
    EXPECT_EQ(info(), "Input File Loaded");
    EXPECT_EQ(field("symbols_entry")->text(), sig);
    EXPECT_EQ(pane_lines()[0], "0x80010000 ADDIU sp, sp, 0xFFE8");
    EXPECT_TRUE(library_coloured(preview()).empty());
    // Loaded again, and twice before the first match ends: the last input's names.
    field("input_entry")->set_text(write_file("again.exe", read_bytes(HELLO_EXE)));
    // Written while the match for the input before is still going. Whichever match ends last, the
    // names have to be those for this input.
    field("input_entry")->set_text(HELLO_EXE);
    wait_for_maps();
    EXPECT_EQ(pane_lines()[0], "main:");
    EXPECT_EQ(library_coloured(preview()).size(), 4u);
    EXPECT_TRUE(text_dialogs().empty());
    // A signature file gone by the next input: its message, and the names made for the input
    // before are dropped.
    ASSERT_TRUE(QFile::remove(sig));
    // The same code as the input before, so the old names would still fit. They go all the same,
    // because the file is read again for each input and can no longer be found.
    field("input_entry")->set_text(path("again.exe"));
    wait_for_maps();
    EXPECT_EQ(info(), "Symbols File Error!");
    EXPECT_EQ(field("symbols_entry")->text(), "");
    EXPECT_EQ(pane_lines()[0], "0x80010000 ADDIU sp, sp, 0xFFE8");
    const std::vector<TextDialog*> dialogs = text_dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]->text(), "File Error: [Errno 2] No such file or directory: '" + sig + "'");
    dialogs[0]->close();
}

// The signatures are matched over the listed range at its addresses, as --lib-sigs matches.
TEST_F(WindowTest, ARangeEditMatchesTheSignaturesAgain) {
    using Coloured = std::vector<std::pair<QString, QString>>;
    // An edit of one range field, with a pane line and the coloured names expected once the
    // matching for the new range has ended.
    struct Case {
        const char* field;
        const char* text;
        const char* line;  // a line of the pane once matched again
        Coloured library;
    };
    // A jump holds its target and not a distance. With the start moved by 0x10000, the call at
    // 0x80020014 still goes to 0x80010060, where no code lies now. The other two edits mean the
    // same range: position 0x808 is address 0x80010008, two words into main. Without main nothing
    // names print.
    const Case cases[] = {
        // main's calls now point outside the code, so nothing matches.
        {"sa_var", "0x8001f800", "0x80020014 JAL 0x80010060", {}},
        // The range starts inside main: only divide is found.
        {"fs_var",
         "0x808",
         "0x80010014 JAL 0x80010060",
         {{"0x8001002C JAL divide", "divide"}, {"divide:", "divide:"}}},
        {"rs_var",
         "0x80010008",
         "0x80010014 JAL 0x80010060",
         {{"0x8001002C JAL divide", "divide"}, {"divide:", "divide:"}}},
    };
    load(HELLO_EXE);
    load_map(HELLO_SIG);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // Loading again brings back the range of the whole file, so each case starts from the same
        // state and not from the edit before it.
        window->reload_input();
        wait_for_maps();
        ASSERT_EQ(pane_lines()[0], "main:");
        type_into(field(c.field), c.text);
        EXPECT_TRUE(window->loading_maps());
        wait_for_maps();
        EXPECT_TRUE(pane_lines().contains(c.line)) << pane_lines().join('\n').toStdString();
        EXPECT_EQ(library_coloured(preview()), c.library);
    }
    // A write that leaves the range as it is matches nothing again.
    window->reload_input();
    wait_for_maps();
    ASSERT_EQ(pane_lines()[0], "main:");
    // The field is written with its own text. The write happens but the range stays equal, and
    // that must not start a match.
    field("sa_var")->set_text(field("sa_var")->text());
    EXPECT_FALSE(window->loading_maps());
    EXPECT_EQ(library_coloured(preview()).size(), 4u);
}

TEST_F(WindowTest, AnObjectOrArchiveAsSymbolFileSaysToMakeSignaturesOfIt) {
    load(HELLO_EXE);
    // Both files hold little more than the opening bytes of their format, so they are known by how
    // they begin and not by a complete structure.
    const Bytes elf = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
    const Bytes archive = bytes_of("!<arch>\n");
    for (const QString& file : {write_file("print.o", elf), write_file("libc.a", archive)}) {
        SCOPED_TRACE(file.toStdString());
        load_map(file);
        EXPECT_EQ(info(), "Symbols File Error!");
        const std::vector<TextDialog*> dialogs = text_dialogs();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0]->text(), file +
                                          " is an ELF object or archive; make a signature file "
                                          "of it with korvelin --lib-make");
        dialogs[0]->close();
        EXPECT_EQ(field("symbols_entry")->text(), "");
    }
}

// The report is the one --lib-report writes for the same input and range.
TEST_F(WindowTest, LibraryReportIsTheCommandLinesForTheListedRange) {
    // The second item of the Tools menu, after the header dialog.
    QAction* item = window->menuBar()->actions()[3]->menu()->actions()[1];
    const auto report_shown = [&] {
        // Triggering a disabled action does nothing, so no dialog opens and the result is empty.
        // The test uses this below to show that the item really is out of use.
        item->trigger();
        const std::vector<TextDialog*> dialogs = text_dialogs();
        const QString text = dialogs.empty() ? QString() : dialogs[0]->text();
        for (TextDialog* d : dialogs) d->close();
        return text;
    };
    // Runs the command line within this process on the same sample and signatures, with extra
    // range arguments put first. The report goes to a file that each call replaces, and the text
    // is returned for comparison.
    const auto cli_report = [&](std::vector<std::string> range) {
        std::vector<std::string> args = {"korvelin"};
        args.insert(args.end(), range.begin(), range.end());
        const std::string report = path("report.txt").toStdString();
        args.insert(args.end(), {"--lib-sigs", HELLO_SIG.toStdString(), "--lib-report", report,
                                 HELLO_EXE.toStdString(), path("out.txt").toStdString()});
        std::ostringstream out, err;
        EXPECT_EQ(run_cli(args, out, err), 0) << err.str();
        return text_of(read_all(path("report.txt")));
    };
    load(HELLO_EXE);
    // No signature file, or only a map: nothing to report.
    EXPECT_FALSE(item->isEnabled());
    // A map alone gives names but has no signatures to report on, so the item must stay disabled.
    load_map(write_file("hello.map", bytes_of("80010000 start\n")));
    EXPECT_FALSE(item->isEnabled());
    window->clear_maps();
    load_map(HELLO_SIG);
    ASSERT_TRUE(item->isEnabled());
    const QString whole = report_shown();
    EXPECT_TRUE(whole.contains("divide")) << whole.toStdString();
    EXPECT_EQ(whole, cli_report({}));
    // Disabled while matched again for another range, then that range's report.
    type_into(field("fs_var"), "0x808");
    EXPECT_FALSE(item->isEnabled());
    EXPECT_EQ(report_shown(), "");
    wait_for_maps();
    ASSERT_TRUE(item->isEnabled());
    const QString part = report_shown();
    EXPECT_NE(part, whole);
    // The window's edit changed the start and kept the end. The command line takes both, so the
    // file's end, 0x1000, is written out here.
    EXPECT_EQ(part, cli_report({"-f", "0x808", "0x1000"}));
    window->clear_maps();
    EXPECT_FALSE(item->isEnabled());
}

}  // namespace
}  // namespace korvelin::test
