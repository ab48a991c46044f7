#pragma once

#include <string>

#include <QFileDialog>
#include <QFont>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "disassembler.hpp"
#include "symbol_maps.hpp"

class QCheckBox;
class QKeyEvent;
class QLabel;
class QLayout;
class QMenu;
class QVBoxLayout;

namespace korvelin {

class LineField;
class Preview;
class RangeFields;

// The main window: paths, range fields, format switches, status text, preview, menus and keys.
// It drives one disassembler for its whole life and turns its failures into status texts.
class Application : public QMainWindow {
    Q_OBJECT

  public:
    static constexpr int CONTENT_MARGIN = 8;
    static constexpr int INFO_CLEAR_MS = 3000;

    // program_name is shown in the command-line help; by default the name this process was
    // started under.
    explicit Application(std::string program_name = {}, QWidget* parent = nullptr);
    ~Application() override;

    // Commands of the menus, buttons and keys.
    void open_input();
    void open_output();
    void open_map();
    void clear_maps();
    // Adds a symbol map, as choosing it in open_map's dialog does.
    void load_map(const QString& path);
    void reload_input();
    void process();
    void show_header();
    void show_cli_help();
    void show_about();
    void exit_program();

    // Shows a status text; with clear set it goes back to "..." after INFO_CLEAR_MS.
    void show_info(const QString& text, bool clear = true);

    // The key handler of the main window and its widgets; true when the key ran a command.
    bool key_press(const QKeyEvent& event);

    const PSXDisassembler& disassembler() const { return pd; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void create_content();
    void create_fonts();
    void create_widgets();
    QLayout* create_path_rows();
    QLayout* create_left_column();
    QLayout* create_action_row();
    void create_preview();
    void create_menus();
    QMenu* create_menu(const QString& title);
    void create_key_handler();
    void create_status_timer();

    void on_input_written(const QString& text);
    void load_file(const QString& path);
    void show_maps();
    bool write_listing();
    RunSettings run_settings() const;
    void show_raw_words(bool on);
    bool names_input(const QString& output) const;
    void clear_info();
    QString choose_file(QFileDialog::AcceptMode mode, const QStringList& filters);
    // The filters of the output dialog; the first one gives the default extension.
    QStringList output_filters() const;
    static void show_end_of(LineField* field);

    PSXDisassembler pd;
    std::string program_name;
    QString loaded_path;  // the file pd's data came from
    QVBoxLayout* content = nullptr;
    QFont font_mono;
    QFont font_label_bold;
    LineField* input_entry = nullptr;
    LineField* output_entry = nullptr;
    LineField* symbols_entry = nullptr;  // the loaded symbol files, shown only
    SymbolMaps maps;
    QCheckBox* labels_var = nullptr;
    QCheckBox* psig_var = nullptr;
    QCheckBox* words_var = nullptr;
    QLabel* info_var = nullptr;
    RangeFields* range_fields = nullptr;
    Preview* code = nullptr;
    QVBoxLayout* preview_area = nullptr;
    QTimer show_info_id;  // the pending status-clearing timer while active
};

}  // namespace korvelin
