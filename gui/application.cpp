#include "application.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

#include "cli.hpp"
#include "disc.hpp"
#include "disc_chooser.hpp"
#include "file_io.hpp"
#include "file_table.hpp"
#include "find_bar.hpp"
#include "goto_dialog.hpp"
#include "icon.hpp"
#include "line_field.hpp"
#include "preview.hpp"
#include "psx_header.hpp"
#include "range_fields.hpp"
#include "text_dialog.hpp"
#include "version.hpp"

namespace korvelin {
namespace {

constexpr int PATH_CAPTION_CHARS = 8;
constexpr int COLUMN_MARGIN = 2;
constexpr int INFO_MARGIN = 2;
constexpr int MONO_POINTS = 10;
const char* const IDLE_INFO = "...";

std::string native_path(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

struct KeyBinding {
    Qt::KeyboardModifiers modifiers;
    int key;
    void (Application::*command)();
};

// Only these modifiers count; Caps Lock, Num Lock and the keypad flag never do.
constexpr Qt::KeyboardModifiers COUNTED_MODIFIERS =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;

const std::array<KeyBinding, 12> KEY_BINDINGS = {{
    {Qt::NoModifier, Qt::Key_F4, &Application::process},
    {Qt::NoModifier, Qt::Key_F5, &Application::reload_input},
    {Qt::ControlModifier, Qt::Key_O, &Application::open_input},
    {Qt::ControlModifier, Qt::Key_S, &Application::open_output},
    {Qt::ControlModifier, Qt::Key_H, &Application::show_header},
    {Qt::ControlModifier, Qt::Key_Q, &Application::exit_program},
    {Qt::ControlModifier, Qt::Key_G, &Application::go_to},
    {Qt::ControlModifier, Qt::Key_F, &Application::find},
    {Qt::NoModifier, Qt::Key_F3, &Application::find_next},
    {Qt::ShiftModifier, Qt::Key_F3, &Application::find_previous},
    {Qt::NoModifier, Qt::Key_F10, &Application::open_first_menu},
    {Qt::NoModifier, Qt::Key_Escape, &Application::escape},
}};

// What one Disassemble run needs, copied from the window so that the run has its own.
struct WriteRequest {
    RunSettings settings;
    std::string output_path;
};

// Thrown by a sink whose job is cancelled.
struct RunCancelled {};

// A listing file that stops being written once its job is cancelled: the run ends at its next
// piece of text, and the new file is removed, so the old one stays as it was.
class JobFileSink : public PassingSink {
  public:
    JobFileSink(const std::string& path, const JobContext& job) : writer_(path), job_(job) {}
    void close() {
        if (job_.cancelled()) throw RunCancelled{};
        writer_.close();
    }

  protected:
    void put(std::string_view text) override {
        if (job_.cancelled()) throw RunCancelled{};
        writer_.write(text);
    }

  private:
    TextFileWriter writer_;
    const JobContext& job_;
};

// The one place where the window writes a listing file. Returns the failure's reason, or an
// empty text once the file is written and closed.
std::string write_listing_file(PSXDisassembler& run, const WriteRequest& request,
                               const JobContext& job) {
    try {
        JobFileSink file(request.output_path, job);
        run.run(request.settings, file);
        file.close();
    } catch (const RunCancelled&) {
        return {};  // nobody is told: the result is dropped
    } catch (const FileError& e) {
        return e.errno_text();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// A FIFO or a socket waits for a reader, maybe forever: the window does not write to one.
bool waits_for_reader(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

}  // namespace

Application::Application(std::string prog, QWidget* parent)
    : QMainWindow(parent), program_name(std::move(prog)), show_info_id(this) {
    if (program_name.empty())
        program_name = korvelin::program_name(QCoreApplication::arguments().value(0).toStdString());
    QApplication::setWindowIcon(window_icon());
    show_title();
    setAcceptDrops(true);
    create_content();
    create_fonts();
    create_widgets();
    create_finder();
    create_menus();
    create_key_handler();
    create_status_timer();
}

Application::~Application() {
    finder->cancel();
    writer.cancel();
}

// A run still going is cancelled, so that the process does not go on writing unseen and the
// old OUTPUT stays as it was.
void Application::closeEvent(QCloseEvent* event) {
    finder->cancel();
    writer.cancel();
    QMainWindow::closeEvent(event);
}

void Application::create_content() {
    auto* central = new QWidget;
    setCentralWidget(central);
    content = new QVBoxLayout(central);
    content->setContentsMargins(CONTENT_MARGIN, CONTENT_MARGIN, CONTENT_MARGIN, CONTENT_MARGIN);
}

void Application::create_fonts() {
    font_mono = QFont(QStringLiteral("Courier"), MONO_POINTS);
    font_mono.setStyleHint(QFont::TypeWriter);
    font_label_bold = QApplication::font("QLabel");
    font_label_bold.setBold(true);
}

void Application::create_widgets() {
    content->addLayout(create_path_rows());
    auto* body = new QHBoxLayout;
    body->addLayout(create_left_column());
    auto* right = new QVBoxLayout;
    right->addLayout(create_action_row());
    preview_area = new QVBoxLayout;
    preview_area->setContentsMargins(COLUMN_MARGIN, COLUMN_MARGIN, COLUMN_MARGIN, COLUMN_MARGIN);
    right->addLayout(preview_area, 1);
    body->addLayout(right, 1);
    content->addLayout(body, 1);
    create_preview();
}

QLayout* Application::create_path_rows() {
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    const auto row = [&](int r, const QString& caption, const char* name,
                         void (Application::*browse)()) {
        auto* label = new QLabel(caption);
        label->setFixedWidth(QFontMetrics(label->font()).horizontalAdvance(QLatin1Char('0')) *
                             PATH_CAPTION_CHARS);
        auto* entry = new LineField;
        entry->setObjectName(QLatin1String(name));
        auto* button = new QPushButton(tr("Browse"));
        button->setObjectName(QLatin1String(name) + QStringLiteral("_browse"));
        connect(button, &QPushButton::clicked, this, browse);
        grid->addWidget(label, r, 0, Qt::AlignLeft);
        grid->addWidget(entry, r, 1);
        grid->addWidget(button, r, 2);
        return entry;
    };
    input_entry = row(0, tr("Input"), "input_entry", &Application::open_input);
    output_entry = row(1, tr("Output"), "output_entry", &Application::open_output);
    symbols_entry = row(2, tr("Symbols"), "symbols_entry", &Application::open_map);
    symbols_entry->setReadOnly(true);
    symbols_entry->setPlaceholderText(tr("no symbol maps: Browse adds one"));
    auto* clear = new QPushButton(tr("Clear"));
    clear->setObjectName(QStringLiteral("symbols_clear"));
    connect(clear, &QPushButton::clicked, this, &Application::clear_maps);
    grid->addWidget(clear, 2, 3);
    connect(input_entry, &LineField::text_written, this, &Application::on_input_written);
    return grid;
}

QLayout* Application::create_left_column() {
    auto* column = new QVBoxLayout;
    column->setContentsMargins(COLUMN_MARGIN, COLUMN_MARGIN, COLUMN_MARGIN, COLUMN_MARGIN);
    range_fields = new RangeFields(pd, font_mono, font_label_bold);
    column->addWidget(range_fields, 0, Qt::AlignLeft);

    auto* format = new QGroupBox(tr("Format"));
    auto* switches = new QVBoxLayout(format);
    // The object names are the ones the window has always had: tests and tools find the switches
    // by them.
    labels_switch = new QCheckBox(tr("Labels"));
    labels_switch->setObjectName(QStringLiteral("labels_var"));
    labels_switch->setChecked(true);
    psig_switch = new QCheckBox(tr("PSIG compatible"));
    psig_switch->setObjectName(QStringLiteral("psig_var"));
    words_switch = new QCheckBox(tr("Raw words"));
    words_switch->setObjectName(QStringLiteral("words_var"));
    connect(words_switch, &QCheckBox::toggled, this, &Application::pane_settings_changed);
    cop_names_switch = new QCheckBox(tr("COP/GTE names"));
    cop_names_switch->setObjectName(QStringLiteral("cop_names_var"));
    connect(cop_names_switch, &QCheckBox::toggled, this, &Application::pane_settings_changed);
    bios_calls_switch = new QCheckBox(tr("Kernel calls"));
    bios_calls_switch->setObjectName(QStringLiteral("bios_calls_var"));
    connect(bios_calls_switch, &QCheckBox::toggled, this, &Application::pane_settings_changed);
    asm_switch = new QCheckBox(tr("Assembler source"));
    asm_switch->setObjectName(QStringLiteral("asm_var"));
    data_refs_switch = new QCheckBox(tr("Data references"));
    data_refs_switch->setObjectName(QStringLiteral("data_refs_var"));
    connect(data_refs_switch, &QCheckBox::toggled, this, &Application::pane_settings_changed);
    analyze_switch = new QCheckBox(tr("Program structure"));
    analyze_switch->setObjectName(QStringLiteral("analyze_var"));
    analyze_switch->setToolTip(tr("Find functions and data; list data as data lines (--analyze)"));
    connect(analyze_switch, &QCheckBox::toggled, this, &Application::pane_settings_changed);
    switches->addWidget(labels_switch, 0, Qt::AlignLeft);
    switches->addWidget(psig_switch, 0, Qt::AlignLeft);
    switches->addWidget(words_switch, 0, Qt::AlignLeft);
    switches->addWidget(cop_names_switch, 0, Qt::AlignLeft);
    switches->addWidget(bios_calls_switch, 0, Qt::AlignLeft);
    switches->addWidget(asm_switch, 0, Qt::AlignLeft);
    switches->addWidget(data_refs_switch, 0, Qt::AlignLeft);
    switches->addWidget(analyze_switch, 0, Qt::AlignLeft);
    column->addWidget(format);
    column->addStretch(1);
    return column;
}

QLayout* Application::create_action_row() {
    auto* row = new QHBoxLayout;
    status_label = new QLabel(QLatin1String(IDLE_INFO));
    status_label->setObjectName(QStringLiteral("info_var"));
    status_label->setFont(font_label_bold);
    status_label->setContentsMargins(INFO_MARGIN, 0, INFO_MARGIN, 0);
    auto* disassemble = new QPushButton(tr("Disassemble"));
    disassemble->setObjectName(QStringLiteral("disassemble"));
    connect(disassemble, &QPushButton::clicked, this, &Application::process);
    row->addWidget(status_label, 1);
    row->addWidget(disassemble);
    return row;
}

void Application::create_preview() {
    code = new Preview(pd, font_mono);
    preview_area->addWidget(code);
    find_bar = new FindBar;
    preview_area->addWidget(find_bar);
    range_fields->attach_preview(code);
    range_fields->write_start_pc();
    connect(range_fields, &RangeFields::range_changed, this, &Application::code_changed);
    code->set_colours();
}

QMenu* Application::create_menu(const QString& title) {
    QMenu* menu = menuBar()->addMenu(title);
    menu->setTearOffEnabled(false);
    return menu;
}

// The key names after a tab are only shown; the key handler serves them. An & marks the
// letter that opens the menu with Alt or chooses the item in an open menu.
void Application::create_menus() {
    QMenu* file = create_menu(tr("&File"));
    file->addAction(tr("&Open...") + QStringLiteral("\tCtrl+O"), this, &Application::open_input);
    file->addAction(tr("&Reload input file") + QStringLiteral("\tF5"), this,
                    &Application::reload_input);
    file->addSeparator();
    file->addAction(tr("&Choose output file...") + QStringLiteral("\tCtrl+S"), this,
                    &Application::open_output);
    file->addSeparator();
    file->addAction(tr("&Load symbol map..."), this, &Application::open_map);
    file->addAction(tr("Clear symbol &maps"), this, &Application::clear_maps);
    file->addSeparator();
    file->addAction(tr("E&xit") + QStringLiteral("\tCtrl+Q"), this, &Application::exit_program);
    create_menu(tr("&Action"))
        ->addAction(tr("&Disassemble") + QStringLiteral("\tF4"), this, &Application::process);
    QMenu* search = create_menu(tr("&Search"));
    search->addAction(tr("&Go to...") + QStringLiteral("\tCtrl+G"), this, &Application::go_to);
    search->addAction(tr("&Find...") + QStringLiteral("\tCtrl+F"), this, &Application::find);
    search->addAction(tr("Find &next") + QStringLiteral("\tF3"), this, &Application::find_next);
    search->addAction(tr("Find &previous") + QStringLiteral("\tShift+F3"), this,
                      &Application::find_previous);
    QMenu* tools = create_menu(tr("&Tools"));
    tools->addAction(tr("PS-X EXE &header...") + QStringLiteral("\tCtrl+H"), this,
                     &Application::show_header);
    report_action =
        tools->addAction(tr("&Library report..."), this, &Application::show_library_report);
    report_action->setEnabled(false);
    QMenu* help = create_menu(tr("&Help"));
    help->addAction(tr("&Command-Line Interface"), this, &Application::show_cli_help);
    help->addAction(tr("&About"), this, &Application::show_about);
}

void Application::create_key_handler() {
    QCoreApplication::instance()->installEventFilter(this);
}

void Application::create_finder() {
    finder = new Finder(pd, this);
    connect(finder, &Finder::found, this, &Application::on_found);
    connect(finder, &Finder::not_found, this, &Application::on_not_found);
    connect(finder, &Finder::progress, this, &Application::on_find_progress);
    connect(find_bar, &FindBar::next_requested, this, &Application::find_next);
    connect(find_bar, &FindBar::previous_requested, this, &Application::find_previous);
}

void Application::create_status_timer() {
    show_info_id.setSingleShot(true);
    show_info_id.setInterval(INFO_CLEAR);
    show_info_id.setObjectName(QStringLiteral("show_info_id"));
    connect(&show_info_id, &QTimer::timeout, this, &Application::clear_info);
}

bool Application::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        // Dialog windows keep their own keys.
        const auto* widget = qobject_cast<const QWidget*>(watched);
        if (widget && widget->window() == this) return key_press(*static_cast<QKeyEvent*>(event));
    }
    return QMainWindow::eventFilter(watched, event);
}

bool Application::key_press(const QKeyEvent& event) {
    const Qt::KeyboardModifiers held = event.modifiers() & COUNTED_MODIFIERS;
    for (const KeyBinding& binding : KEY_BINDINGS) {
        if (binding.key == event.key() && binding.modifiers == held) {
            (this->*binding.command)();
            return true;
        }
    }
    return false;
}

void Application::on_input_written(const QString& text) {
    load_file(text);
}

void Application::load_file(const QString& path) {
    // A disc image opened or dropped offers its executables; a reload reads the same one again.
    const bool reload = !disc_file.isEmpty() && path == loaded_path;
    if ((disc_offered || reload) && load_disc(path, !reload)) return;
    disc_file.clear();
    disc_image_files.clear();
    std::vector<std::uint8_t> bytes;
    try {
        if (path.isEmpty()) throw FileError({}, 0, "empty path");
        bytes = read_file(native_path(path), SpecialFiles::refuse);
    } catch (const std::exception&) {
        show_info(tr("Input File Error!"));
        return;
    }
    finder->data_changed();
    code->set_highlight(std::nullopt);
    pd.set_bytes(std::move(bytes));
    loaded_path = path;
    show_title();
    range_fields->write_start_pc();  // its range_changed matches the signatures again
    show_info(tr("Input File Loaded"));
}

// Loads an executable of the disc image at path, asked for or the one loaded before. False when
// path is no disc image with an executable, which then loads as any file.
bool Application::load_disc(const QString& path, bool ask) {
    std::optional<disc::Disc> d;
    std::vector<const disc::DiscEntry*> exes;
    try {
        d.emplace(disc::Disc::open(native_path(path)));
        exes = disc::executables(*d);
    } catch (const disc::DiscError&) {
        return false;
    }
    if (exes.empty()) return false;
    QString chosen = disc_file;
    if (ask) {
        QStringList paths;
        for (const disc::DiscEntry* e : exes) paths.append(qstring(e->path));
        DiscChooser chooser(this, QFileInfo(path).fileName(), paths,
                            exes.front() == d->boot_entry());
        if (chooser.exec() != QDialog::Accepted || chooser.chosen().isEmpty()) {
            show_info(tr("No executable chosen"));
            return true;
        }
        chosen = chooser.chosen();
    }
    std::vector<std::uint8_t> bytes;
    try {
        const disc::DiscEntry* entry = d->find(chosen.toStdString());
        if (!entry) throw disc::DiscError("gone");
        bytes = d->read(*entry);
    } catch (const disc::DiscError&) {
        show_info(tr("Input File Error!"));
        return true;
    }
    finder->data_changed();
    code->set_highlight(std::nullopt);
    pd.set_bytes(std::move(bytes));
    loaded_path = path;
    disc_file = chosen;
    disc_image_files.clear();
    for (const disc::TrackInfo& t : d->source().tracks())
        if (!t.file.empty()) disc_image_files.push_back(t.file);
    show_title();
    range_fields->write_start_pc();  // its range_changed matches the signatures again
    show_info(tr("Input File Loaded"));
    return true;
}

// "Korvelin vX.Y.Z", then the loaded file's name, and the file of a disc image loaded.
void Application::show_title() {
    QString title = qstring(fmt::format("{} v{}", PROGRAM_TITLE, VERSION));
    if (!loaded_path.isEmpty()) title += QStringLiteral(" - ") + QFileInfo(loaded_path).fileName();
    if (!disc_file.isEmpty()) title += QStringLiteral(" - ") + disc_file;
    setWindowTitle(title);
}

void Application::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.constFirst().isLocalFile()) event->acceptProposedAction();
}

// A dropped file loads as if its path were typed into Input.
void Application::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.constFirst().isLocalFile()) return;
    event->acceptProposedAction();
    disc_offered = true;
    input_entry->set_text(urls.constFirst().toLocalFile());
    disc_offered = false;
}

void Application::show_info(const QString& text, bool clear) {
    show_info_id.stop();
    status_label->setText(text);
    if (clear) show_info_id.start();
}

void Application::set_info_clear_delay(std::chrono::milliseconds delay) {
    show_info_id.setInterval(delay);
}

void Application::clear_info() {
    status_label->setText(QLatin1String(IDLE_INFO));
}

QString Application::choose_file(QFileDialog::AcceptMode mode, const QStringList& filters) {
    QFileDialog dialog(this);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    if (mode == QFileDialog::AcceptSave) {
        // The default extension is that of the first filter, e.g. "Text file (*.txt)".
        const QString& first = filters.constFirst();
        const auto dot = first.indexOf(QLatin1String("(*.")) + 3;
        dialog.setDefaultSuffix(first.mid(dot, first.indexOf(QLatin1Char(')'), dot) - dot));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

QStringList Application::output_filters() const {
    QStringList filters = {tr("Text file (*.txt)"), tr("PSIG file (*.psig)"), tr("All types (*)")};
    if (psig_switch->isChecked()) filters.swapItemsAt(0, 1);
    if (listing_choices().style == ListingStyle::assembler)
        filters.prepend(tr("Assembler source (*.s)"));
    return filters;
}

void Application::show_end_of(LineField* field) {
    field->setFocus();
    field->end(false);
}

void Application::open_input() {
    const QString path =
        choose_file(QFileDialog::AcceptOpen, {tr("All types (*)"), tr("PS-X EXE (*.exe *.psx)")});
    if (path.isEmpty()) return;
    disc_offered = true;
    input_entry->set_text(path);
    disc_offered = false;
    show_end_of(input_entry);
}

void Application::open_output() {
    const QString path = choose_file(QFileDialog::AcceptSave, output_filters());
    if (path.isEmpty()) return;
    output_entry->set_text(path);
    show_end_of(output_entry);
}

void Application::open_map() {
    const QString path = choose_file(QFileDialog::AcceptOpen,
                                     {tr("All types (*)"), tr("Symbol maps (*.map *.sym *.txt)"),
                                      tr("Signature files (*.sig *.json)")});
    if (!path.isEmpty()) load_map(path);
}

// Also drops the maps being read or waiting, and with them their status text.
void Application::clear_maps() {
    if (loading_maps()) clear_info();
    ++maps_generation;
    waiting_maps.clear();
    maps.clear();
    show_maps();
}

// A map of millions of names takes a second or more to read, so it is read off the window's
// thread.
void Application::load_map(const QString& path) {
    waiting_maps.push_back(native_path(path));
    show_info(tr("Loading Symbols..."), false);
    if (!map_reader.busy()) read_waiting_maps();
}

// The files chosen meanwhile, else the loaded ones again when their signature names were
// matched against other code than the listed one.
void Application::read_waiting_maps() {
    if (!waiting_maps.empty()) {
        std::vector<std::string> files = maps.with(waiting_maps.front());
        waiting_maps.pop_front();
        read_maps(std::move(files), false);
    } else if (maps.stale_for(MatchedCode::of(pd))) {
        read_maps(maps.files(), true);  // quietly: no file was chosen
    }
}

// The job matches the signature files against the code listed when it starts.
void Application::read_maps(std::vector<std::string> files, bool rematch) {
    map_reader.start([this, files = std::move(files), code = MatchedCode::of(pd),
                      generation = maps_generation, rematch](const JobContext&) mutable {
        // Finish is called once: the reading moves into the window's maps.
        auto reading =
            std::make_shared<SymbolMaps::Reading>(SymbolMaps::read(std::move(files), code));
        return BackgroundJob::Finish([this, reading, generation, rematch] {
            on_map_read(std::move(*reading), generation, rematch);
        });
    });
}

// A map that cannot be read changes nothing; its message, or the warnings of one that loads,
// open in a text window whose lines wrap. Where the loaded files were read again for another
// input and one cannot be read now, their names, made for the input before, are dropped.
void Application::on_map_read(SymbolMaps::Reading reading, std::uint64_t generation, bool rematch) {
    if (generation == maps_generation) {
        if (reading.failure) {
            if (rematch) {
                maps.clear();
                show_maps();
            }
            show_info(tr("Symbols File Error!"));
            (new TextDialog(this, tr("Symbols"), qstring(*reading.failure), TextWrap::words))
                ->show();
        } else if (reading.matched && *reading.matched != MatchedCode::of(pd)) {
            // Another input or range was chosen meanwhile: the signatures are matched against
            // its code.
            read_maps(std::move(reading.files), rematch);
            return;
        } else {
            maps.take(std::move(reading));
            show_maps();
            if (rematch) {
                read_waiting_maps();
                return;  // the warnings were shown when the files were loaded
            }
            show_info(tr("Symbols Loaded"));
            std::string text;
            for (const std::string& w : maps.warnings()) text += w + '\n';
            if (!text.empty())
                (new TextDialog(this, tr("Symbols"), qstring(text), TextWrap::words))->show();
        }
    }
    read_waiting_maps();
}

// The names of the signature files belong to the code they were matched against, and to its
// addresses: the pane lists without the loaded names until they are matched against the new
// input or range.
void Application::code_changed() {
    if (!maps.stale_for(MatchedCode::of(pd))) return;
    report_action->setEnabled(false);
    pane_settings_changed();
    if (!map_reader.busy()) read_waiting_maps();
}

// The Symbols row lists the loaded files; the pane and the search use their names.
void Application::show_maps() {
    QStringList names;
    for (const std::string& file : maps.files()) names << QFile::decodeName(file.c_str());
    symbols_entry->setText(names.join(QStringLiteral("; ")));
    report_action->setEnabled(maps.report(MatchedCode::of(pd)) != nullptr);
    pane_settings_changed();
}

void Application::reload_input() {
    input_entry->set_text(input_entry->text());
}

// The run and the write happen off the window's thread while "Wait..." is shown; the window
// stays usable. F4 meanwhile, or while a map is read, says why it starts nothing.
void Application::process() {
    if (writer.busy()) {
        show_info(tr("Wait... a Disassemble run is under way"), false);
        return;
    }
    if (loading_maps()) {
        show_info(tr("Wait... the symbol maps are still loading"));
        return;
    }
    show_info(tr("Wait..."), false);
    status_label->repaint();
    const QString output = output_entry->text();
    const QString refusal = output_refusal(output);
    if (!refusal.isEmpty()) {
        show_write_result(refusal);
        return;
    }
    writer.start(write_job(output));
}

// The listing the switches ask for, as the command line's options would: PSIG before raw words
// before assembler source. The settings share the maps' table, so that a run on another thread
// keeps it while the maps change.
ListingChoices Application::listing_choices() const {
    return {.style = psig_switch->isChecked()    ? ListingStyle::psig
                     : words_switch->isChecked() ? ListingStyle::words
                     : asm_switch->isChecked()   ? ListingStyle::assembler
                                                 : ListingStyle::plain,
            .labels = labels_switch->isChecked(),
            .cop_names = cop_names_switch->isChecked(),
            .bios_calls = bios_calls_switch->isChecked(),
            .data_refs = data_refs_switch->isChecked(),
            .analyze = analyze_switch->isChecked(),
            .symbols = maps.table(MatchedCode::of(pd)),
            // The PSIG header names a disc's file by its own name.
            .input_path = disc_file.isEmpty() ? input_entry->text().toStdString()
                                              : disc_file.section(QLatin1Char('\\'), -1)
                                                    .section(QLatin1Char(';'), 0, 0)
                                                    .toStdString()};
}

// The pane and the search list with the switches' names and comments, in the raw-word form
// when it is chosen and the plain one otherwise.
void Application::pane_settings_changed() {
    const RunSettings settings = pane_settings(listing_choices(), words_switch->isChecked());
    code->set_settings(settings);
    code->set_library_names(maps.library_names(MatchedCode::of(pd)));
    finder->set_settings(settings);
    code->update_preview(false, code->preview_pos());
}

// Failures known before the run: they are shown at once.
QString Application::output_refusal(const QString& output) const {
    if (output.isEmpty()) return tr("No output file is chosen.");
    if (names_input(output)) return tr("The output file is the input file.");
    if (names_map(output)) return tr("The output file is a loaded symbol map.");
    if (names_executable(output)) return tr("The output file is a PS-X EXE executable.");
    if (waits_for_reader(native_path(output)))
        return tr("The output is a FIFO or a socket: the window does not wait for a reader.");
    return {};
}

// The job lists with its own disassembler, over the window's bytes and a copy of the range.
BackgroundJob::Work Application::write_job(const QString& output) {
    auto run = std::make_shared<PSXDisassembler>(pd.shared_bytes());
    run->set_start_pc(pd.start_pc());
    run->set_start(pd.start());
    run->set_end(pd.end());
    WriteRequest request{run_settings(listing_choices()), native_path(output)};
    return [this, run, request](const JobContext& job) {
        const QString reason = qstring(write_listing_file(*run, request, job));
        return BackgroundJob::Finish([this, reason] { show_write_result(reason); });
    };
}

// The status text stays one of the window's fixed texts; the reason of a failure is its
// tooltip.
// (A status bar would take the height of a preview line from the first window size.)
void Application::show_write_result(const QString& reason) {
    status_label->setToolTip(reason);
    show_info(reason.isEmpty() ? tr("Done!") : tr("Output File Error!"));
}

// Writing over the input would destroy it, so that is refused like any other output failure.
// An executable would be lost under a listing, as the command line refuses too.
bool Application::names_executable(const QString& output) const {
    return PSXHeader::is_executable(read_file_start(native_path(output), EXE_MAGIC.size()));
}

// The command line refuses a --map file as OUTPUT alike.
bool Application::names_map(const QString& output) const {
    const std::string out = native_path(output);
    return std::any_of(maps.files().begin(), maps.files().end(),
                       [&out](const std::string& map) { return same_file(out, map); });
}

bool Application::names_input(const QString& output) const {
    const std::string out = native_path(output);
    return same_file(out, native_path(input_entry->text())) ||
           (!loaded_path.isEmpty() && same_file(out, native_path(loaded_path))) ||
           std::any_of(disc_image_files.begin(), disc_image_files.end(),
                       [&](const std::string& file) { return same_file(out, file); });
}

void Application::show_header() {
    QString text;
    if (pd.header()) {
        // A text view shows control characters harmlessly, so the text is shown as decoded.
        text = qstring(header_box(*pd.header(), false));
    } else if (loaded_path.isEmpty()) {
        text = tr("No input file is loaded.");
    } else {
        text = tr("The input file is raw data: it has no PS-X EXE header.");
    }
    (new TextDialog(this, tr("PS-X EXE header"), text))->show();
}

// The report --lib-report would write for the listed range, once the signature files are
// matched against it.
void Application::show_library_report() {
    const std::string* report = maps.report(MatchedCode::of(pd));
    if (!report) return;
    (new TextDialog(this, tr("Library report"), qstring(*report)))->show();
}

void Application::show_cli_help() {
    (new TextDialog(this, tr("CLI"), qstring(help_text(program_name))))->show();
}

void Application::show_about() {
    const QString text = qstring(fmt::format(
        "PSX Disassembler\nProgram: {} v{}\nCredits: written by the {} developers, with Qt {}.",
        PROGRAM_TITLE, VERSION, PROGRAM_TITLE, qVersion()));
    QMessageBox box(QMessageBox::Information, tr("About"), text, QMessageBox::Ok, this);
    box.exec();
}

void Application::exit_program() {
    QCoreApplication::quit();
}

void Application::go_to() {
    auto* dialog = new GotoDialog(this, {.start_pc = pd.start_pc(),
                                         .data_size = std::ssize(pd.in_bytes()),
                                         .range_start = pd.start(),
                                         .range_end = pd.end()});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this,
            [this, dialog] { go_to_position(dialog->position()); });
    dialog->open();
}

void Application::go_to_position(std::optional<std::int64_t> pos) {
    if (!pos) return;
    code->update_preview(false, *pos);
    code->setFocus();
}

void Application::find() {
    find_bar->open();
}

void Application::find_next() {
    start_search(FindDirection::forward);
}

void Application::find_previous() {
    start_search(FindDirection::backward);
}

// F3 before any text is given opens the bar instead.
void Application::start_search(FindDirection direction) {
    const FindQuery query = find_bar->query();
    if (find_bar->isHidden() || query.text.isEmpty()) {
        find_bar->open();
        return;
    }
    if (!(query == last_query)) code->set_highlight(std::nullopt);
    last_query = query;
    const bool started = finder->find(query, search_origin(direction), direction);
    find_bar->set_bad_query(!started);
    find_bar->show_result(started ? QString() : tr("Not a regular expression"));
}

// From the match in view, else from the pane's first line.
PaneMatch Application::search_origin(FindDirection direction) const {
    const std::optional<PaneMatch>& match = code->highlight();
    if (match && code->shows(match->word)) return *match;
    return {code->preview_pos(), direction == FindDirection::forward ? -1 : 0, 0};
}

void Application::on_found(PaneMatch match) {
    code->set_highlight(match);
    if (!code->shows(match.word)) code->update_preview(false, match.word);
    // The RAM address wraps as the range fields' addresses do.
    const auto address = static_cast<std::int64_t>(static_cast<std::uint64_t>(match.word) +
                                                   static_cast<std::uint64_t>(pd.start_pc()));
    find_bar->show_result(tr("Found at %1").arg(qstring(fmt::format("0x{:08X}", address))));
}

void Application::on_not_found() {
    code->set_highlight(std::nullopt);
    find_bar->show_result(tr("Not found"));
}

void Application::on_find_progress(double done) {
    find_bar->show_searching(done);
}

// Esc stops a search, else closes the search line.
void Application::escape() {
    if (finder->busy()) {
        finder->cancel();
        find_bar->show_result(tr("Search cancelled"));
    } else if (find_bar->isVisible()) {
        find_bar->hide();
        code->setFocus();
    }
}

void Application::open_first_menu() {
    menuBar()->setActiveAction(menuBar()->actions().constFirst());
}

}  // namespace korvelin
