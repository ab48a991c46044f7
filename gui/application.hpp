#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <QFileDialog>
#include <QFont>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "background_job.hpp"
#include "disassembler.hpp"
#include "finder.hpp"
#include "listing_choices.hpp"
#include "symbol_maps.hpp"

class QAction;
class QCheckBox;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QLayout;
class QMenu;
class QVBoxLayout;

namespace korvelin {

class FindBar;
class LineField;
class Preview;
class RangeFields;

// The main window: paths, range fields, format switches, status text, preview, menus and keys.
// It drives one disassembler for its whole life and turns its failures into status texts.
class Application : public QMainWindow {
    Q_OBJECT

  public:
    static constexpr int CONTENT_MARGIN = 8;
    static constexpr std::chrono::milliseconds INFO_CLEAR{3000};

    // program_name is shown in the command-line help; by default the name this process was
    // started under.
    explicit Application(std::string program_name = {}, QWidget* parent = nullptr);
    ~Application() override;

    // Commands of the menus, buttons and keys.
    void open_input();
    void open_output();
    void open_map();
    void clear_maps();
    // Adds a symbol map, as choosing it in open_map's dialog does. The map is read on a thread
    // of its own; maps chosen meanwhile are read after it, one by one.
    void load_map(const QString& path);
    void reload_input();
    void process();
    void show_header();
    // Shows the report of the signature files' match; the Tools item is enabled while there is
    // one for the listed code.
    void show_library_report();
    void show_cli_help();
    void show_about();
    void exit_program();
    void go_to();
    void find();
    void find_next();
    void find_previous();
    void escape();
    void open_first_menu();

    // Shows a status text; with clear set it goes back to "..." after INFO_CLEAR, or the delay
    // a test sets.
    void show_info(const QString& text, bool clear = true);
    void set_info_clear_delay(std::chrono::milliseconds delay);

    // The key handler of the main window and its widgets; true when the key ran a command.
    bool key_press(const QKeyEvent& event);

    const PSXDisassembler& disassembler() const { return pd; }
    // A Disassemble run or a search is still going on its own thread.
    bool writing() const { return writer.busy(); }
    bool searching() const { return finder->busy(); }
    // A symbol map is being read, or waits to be.
    bool loading_maps() const { return map_reader.busy() || !waiting_maps.empty(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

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
    void create_finder();

    void on_input_written(const QString& text);
    void load_file(const QString& path);
    bool load_disc(const QString& path, bool ask);
    void show_title();
    QString output_refusal(const QString& output) const;
    BackgroundJob::Work write_job(const QString& output);
    void show_write_result(const QString& reason);
    bool names_input(const QString& output) const;
    bool names_map(const QString& output) const;
    bool names_executable(const QString& output) const;
    ListingChoices listing_choices() const;
    void read_waiting_maps();
    void read_maps(std::vector<std::string> files, bool rematch);
    void on_map_read(SymbolMaps::Reading reading, std::uint64_t generation, bool rematch);
    void code_changed();
    void show_maps();
    void pane_settings_changed();
    void go_to_position(std::optional<std::int64_t> pos);
    void start_search(FindDirection direction);
    PaneMatch search_origin(FindDirection direction) const;
    void on_found(PaneMatch match);
    void on_not_found();
    void on_find_progress(double done);
    void clear_info();
    QString choose_file(QFileDialog::AcceptMode mode, const QStringList& filters);
    // The filters of the output dialog; the first one gives the default extension.
    QStringList output_filters() const;
    static void show_end_of(LineField* field);

    PSXDisassembler pd;
    std::string program_name;
    QString loaded_path;  // the file pd's data came from
    // Where loaded_path is a disc image, the path on the disc of the file loaded from it.
    QString disc_file;
    // The files that hold that disc image's sectors (a sheet's BIN files): input as well.
    std::vector<std::string> disc_image_files;
    // Set while a path opened or dropped is loaded: a disc image then offers its executables.
    bool disc_offered = false;
    QVBoxLayout* content = nullptr;
    QFont font_mono;
    QFont font_label_bold;
    LineField* input_entry = nullptr;
    LineField* output_entry = nullptr;
    LineField* symbols_entry = nullptr;  // the loaded symbol files, shown only
    SymbolMaps maps;
    BackgroundJob map_reader;              // reads the maps' files
    std::deque<std::string> waiting_maps;  // chosen while another was read
    std::uint64_t maps_generation = 0;     // a Clear drops what is being read
    QAction* report_action = nullptr;      // Tools → Library report...
    QCheckBox* labels_switch = nullptr;
    QCheckBox* psig_switch = nullptr;
    QCheckBox* words_switch = nullptr;
    QCheckBox* cop_names_switch = nullptr;
    QCheckBox* bios_calls_switch = nullptr;
    QCheckBox* asm_switch = nullptr;
    QCheckBox* data_refs_switch = nullptr;
    QCheckBox* analyze_switch = nullptr;
    QLabel* status_label = nullptr;
    RangeFields* range_fields = nullptr;
    Preview* code = nullptr;
    QVBoxLayout* preview_area = nullptr;
    FindBar* find_bar = nullptr;
    Finder* finder = nullptr;
    FindQuery last_query;  // a new query searches from the pane, not from the last match
    BackgroundJob writer;  // Disassemble's run and write
    QTimer show_info_id;   // the pending status-clearing timer while active
};

}  // namespace korvelin
