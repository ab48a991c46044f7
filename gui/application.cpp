#include "application.hpp"

#include <array>
#include <exception>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "cli.hpp"
#include "file_io.hpp"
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

const std::array<KeyBinding, 5> KEY_BINDINGS = {{
    {Qt::NoModifier, Qt::Key_F4, &Application::process},
    {Qt::NoModifier, Qt::Key_F5, &Application::reload_input},
    {Qt::ControlModifier, Qt::Key_O, &Application::open_input},
    {Qt::ControlModifier, Qt::Key_S, &Application::open_output},
    {Qt::ControlModifier, Qt::Key_H, &Application::show_header},
}};

}  // namespace

Application::Application(std::string prog, QWidget* parent)
    : QMainWindow(parent), program_name(std::move(prog)), show_info_id(this) {
    if (program_name.empty())
        program_name = korvelin::program_name(QCoreApplication::arguments().value(0).toStdString());
    QApplication::setWindowIcon(window_icon());
    setWindowTitle(qstring(fmt::format("{} v{}", PROGRAM_TITLE, VERSION)));
    create_content();
    create_fonts();
    create_widgets();
    create_menus();
    create_key_handler();
    create_status_timer();
}

Application::~Application() = default;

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
    labels_var = new QCheckBox(tr("Labels"));
    labels_var->setObjectName(QStringLiteral("labels_var"));
    labels_var->setChecked(true);
    psig_var = new QCheckBox(tr("PSIG compatible"));
    psig_var->setObjectName(QStringLiteral("psig_var"));
    words_var = new QCheckBox(tr("Raw words"));
    words_var->setObjectName(QStringLiteral("words_var"));
    connect(words_var, &QCheckBox::toggled, this, &Application::show_raw_words);
    switches->addWidget(labels_var, 0, Qt::AlignLeft);
    switches->addWidget(psig_var, 0, Qt::AlignLeft);
    switches->addWidget(words_var, 0, Qt::AlignLeft);
    column->addWidget(format);
    column->addStretch(1);
    return column;
}

QLayout* Application::create_action_row() {
    auto* row = new QHBoxLayout;
    info_var = new QLabel(QLatin1String(IDLE_INFO));
    info_var->setObjectName(QStringLiteral("info_var"));
    info_var->setFont(font_label_bold);
    info_var->setContentsMargins(INFO_MARGIN, 0, INFO_MARGIN, 0);
    auto* disassemble = new QPushButton(tr("Disassemble"));
    disassemble->setObjectName(QStringLiteral("disassemble"));
    connect(disassemble, &QPushButton::clicked, this, &Application::process);
    row->addWidget(info_var, 1);
    row->addWidget(disassemble);
    return row;
}

void Application::create_preview() {
    code = new Preview(pd, font_mono);
    preview_area->addWidget(code);
    range_fields->attach_preview(code);
    range_fields->write_start_pc();
    code->set_colours();
}

QMenu* Application::create_menu(const QString& title) {
    QMenu* menu = menuBar()->addMenu(title);
    menu->setTearOffEnabled(false);
    return menu;
}

// The key names after a tab are only shown; the key handler serves them.
void Application::create_menus() {
    QMenu* file = create_menu(tr("File"));
    file->addAction(tr("Open...") + QStringLiteral("\tCtrl+O"), this, &Application::open_input);
    file->addAction(tr("Reload input file") + QStringLiteral("\tF5"), this,
                    &Application::reload_input);
    file->addSeparator();
    file->addAction(tr("Choose output file...") + QStringLiteral("\tCtrl+S"), this,
                    &Application::open_output);
    file->addSeparator();
    file->addAction(tr("Load symbol map..."), this, &Application::open_map);
    file->addAction(tr("Clear symbol maps"), this, &Application::clear_maps);
    file->addSeparator();
    file->addAction(tr("Exit"), this, &Application::exit_program);
    create_menu(tr("Action"))
        ->addAction(tr("Disassemble") + QStringLiteral("\tF4"), this, &Application::process);
    create_menu(tr("Tools"))
        ->addAction(tr("PS-X EXE header...") + QStringLiteral("\tCtrl+H"), this,
                    &Application::show_header);
    QMenu* help = create_menu(tr("Help"));
    help->addAction(tr("Command-Line Interface"), this, &Application::show_cli_help);
    help->addAction(tr("About"), this, &Application::show_about);
}

void Application::create_key_handler() {
    QCoreApplication::instance()->installEventFilter(this);
}

void Application::create_status_timer() {
    show_info_id.setSingleShot(true);
    show_info_id.setInterval(INFO_CLEAR_MS);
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
    std::vector<std::uint8_t> bytes;
    try {
        if (path.isEmpty()) throw FileError({}, 0, "empty path");
        bytes = read_file(native_path(path), SpecialFiles::refuse);
    } catch (const std::exception&) {
        show_info(tr("Input File Error!"));
        return;
    }
    pd.set_bytes(std::move(bytes));
    loaded_path = path;
    range_fields->write_start_pc();
    show_info(tr("Input File Loaded"));
}

void Application::show_info(const QString& text, bool clear) {
    show_info_id.stop();
    info_var->setText(text);
    if (clear) show_info_id.start();
}

void Application::clear_info() {
    info_var->setText(QLatin1String(IDLE_INFO));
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
    if (psig_var->isChecked()) filters.swapItemsAt(0, 1);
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
    input_entry->set_text(path);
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
                                     {tr("All types (*)"), tr("Symbol maps (*.map *.sym *.txt)")});
    if (!path.isEmpty()) load_map(path);
}

void Application::clear_maps() {
    maps.clear();
    show_maps();
}

// A map that cannot be read changes nothing; its message, or the warnings of one that loads,
// open in a text window.
void Application::load_map(const QString& path) {
    if (const std::optional<std::string> failure = maps.add(native_path(path))) {
        show_info(tr("Symbols File Error!"));
        (new TextDialog(this, tr("Symbols"), qstring(*failure)))->show();
        return;
    }
    show_maps();
    show_info(tr("Symbols Loaded"));
    if (maps.warnings().empty()) return;
    std::string text;
    for (const std::string& w : maps.warnings()) text += w + '\n';
    (new TextDialog(this, tr("Symbols"), qstring(text)))->show();
}

// The Symbols row lists the loaded files; the preview uses their names.
void Application::show_maps() {
    QStringList names;
    for (const std::string& file : maps.files()) names << QFile::decodeName(file.c_str());
    symbols_entry->setText(names.join(QStringLiteral("; ")));
    code->set_symbols(maps.table());
    code->update_preview(false, code->preview_pos());
}

void Application::reload_input() {
    input_entry->set_text(input_entry->text());
}

void Application::process() {
    show_info(tr("Wait..."), false);
    info_var->repaint();
    show_info(write_listing() ? tr("Done!") : tr("Output File Error!"));
}

bool Application::write_listing() {
    const QString output = output_entry->text();
    try {
        pd.process(run_settings());
        if (output.isEmpty() || names_input(output)) return false;
        pd.write_to_file(native_path(output));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The listing the switches ask for. The PSIG form has no raw word column.
RunSettings Application::run_settings() const {
    RunSettings settings;
    const ListingForm form = psig_var->isChecked()    ? PSIG_FORM
                             : words_var->isChecked() ? WORDS_FORM
                                                      : PLAIN_FORM;
    settings.form = with_labels(form, labels_var->isChecked());
    settings.input_path = input_entry->text().toStdString();
    settings.names.symbols = maps.table();
    return settings;
}

void Application::show_raw_words(bool on) {
    code->set_raw_words(on);
    code->update_preview(false, code->preview_pos());
}

// Writing over the input would destroy it, so that is refused like any other output failure.
bool Application::names_input(const QString& output) const {
    const std::string out = native_path(output);
    return same_file(out, native_path(input_entry->text())) ||
           (!loaded_path.isEmpty() && same_file(out, native_path(loaded_path)));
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

}  // namespace korvelin
