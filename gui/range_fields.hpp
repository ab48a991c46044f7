#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <QGroupBox>
#include <QPalette>

namespace korvelin {

class LineField;
class Preview;
class PSXDisassembler;

// The value written in the base the field's text already shows (checked in this order): empty
// or containing x/X hexadecimal with 0x and lower-case digits, o/O octal with 0o, b/B base 2
// with 0b, anything else decimal. A minus sign stands before the prefix.
std::string in_own_base(std::int64_t value, std::string_view current_text);

// The "Range" group: six fields that each show and set one quantity of the disassembler. An
// accepted edit of one field rewrites the other five, refreshes the preview and says so.
class RangeFields : public QGroupBox {
    Q_OBJECT

  public:
    RangeFields(PSXDisassembler& pd, const QFont& font_mono, const QFont& font_label_bold,
                QWidget* parent = nullptr);

    // The preview to refresh after every accepted write; needed before the first write.
    void attach_preview(Preview* preview);

    // Writes start_pc in hexadecimal into the Starting address field, whatever base it showed;
    // the change handler then rewrites the other fields. Used for the first fill and after loads.
    void write_start_pc();

  signals:
    // An accepted write changed the disassembler's range or starting address (or left them).
    void range_changed();

  private:
    using Setter = void (*)(PSXDisassembler&, std::string_view);
    using Getter = std::int64_t (*)(const PSXDisassembler&);

    struct Field {
        LineField* entry;
        Getter value;
        bool show_end;  // the preview shows the words before the range end after this field's edit
    };

    LineField* create_field(const char* name);
    void create_layout(const QFont& font_label_bold);

    void on_sa_written(const QString& text);
    void on_rs_written(const QString& text);
    void on_re_written(const QString& text);
    void on_fs_written(const QString& text);
    void on_fe_written(const QString& text);
    void on_sz_written(const QString& text);

    void gen_func(Setter setter, const QString& text, LineField* field);
    void update_all_fields(LineField* except);
    void show_value(LineField* field, std::int64_t value);
    void set_error_look(LineField* field, bool error);

    PSXDisassembler& pd;
    Preview* preview = nullptr;
    QFont font_mono;
    QPalette normal_look;
    QPalette error_look;
    LineField* start_pc_field = nullptr;
    LineField* ram_start_field = nullptr;
    LineField* ram_end_field = nullptr;
    LineField* file_start_field = nullptr;
    LineField* file_end_field = nullptr;
    LineField* size_field = nullptr;
    std::array<Field, 6> fields{};  // in the order of rewriting
    bool update_in_progress = false;
};

}  // namespace korvelin
