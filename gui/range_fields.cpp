/*
 * Keeps six text fields in step with the disassembler's range and starting address. Text written
 * in a field goes through its handler to gen_func, which checks it, passes it to that field's
 * setter and then rewrites the other five from the disassembler's getters. update_in_progress is
 * set during the rewriting, so the handlers it sets off return early and don't write back. The
 * preview is refreshed as the last step of the rewriting, and range_changed goes out after the
 * flag is cleared.
 */
#include "range_fields.hpp"

#include <cstdint>

#include <fmt/format.h>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "disassembler.hpp"
#include "line_field.hpp"
#include "number_text.hpp"
#include "preview.hpp"

namespace korvelin {
namespace {

constexpr int CAPTION_CHARS = 6;
// Room for any 64-bit value in hexadecimal, sign included ("-0x8000000000000000").
constexpr int FIELD_CHARS = 19;
constexpr int FIELD_MARGIN = 1;
constexpr int SEPARATOR_GAP = 4;

// Clears update_in_progress also when a setter or the preview throws.
class RewriteGuard {
  public:
    // Not made for nesting: the destructor writes false, not the earlier value, so an inner guard
    // would end the outer one's cover too soon. gen_func returns before making a guard when the
    // flag is already set.
    explicit RewriteGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~RewriteGuard() { flag_ = false; }
    RewriteGuard(const RewriteGuard&) = delete;
    RewriteGuard& operator=(const RewriteGuard&) = delete;

  private:
    bool& flag_;
};

QLabel* bold_caption(const QString& text, const QFont& font_label_bold) {
    auto* label = new QLabel(text);
    label->setFont(font_label_bold);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* row_caption(const QString& text) {
    auto* label = new QLabel(text);
    label->setFixedWidth(QFontMetrics(label->font()).horizontalAdvance(QLatin1Char('0')) *
                         CAPTION_CHARS);
    return label;
}

}  // namespace

std::string in_own_base(std::int64_t value, std::string_view current_text) {
    const auto has = [current_text](char upper) {
        return current_text.find(upper) != std::string_view::npos ||
               current_text.find(static_cast<char>(upper - 'A' + 'a')) != std::string_view::npos;
    };
    const char* sign = value < 0 ? "-" : "";
    // The magnitude in unsigned arithmetic, so that the lowest value has one too.
    const std::uint64_t magnitude =
        value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    // Hexadecimal has to be tested before base 2, because b is also a hexadecimal digit: over
    // "0x1b" the value -16 gives "-0x10", where a test for B first would give "-0b10000".
    if (current_text.empty() || has('X')) return fmt::format("{}0x{:x}", sign, magnitude);
    if (has('O')) return fmt::format("{}0o{:o}", sign, magnitude);
    if (has('B')) return fmt::format("{}0b{:b}", sign, magnitude);
    return fmt::format("{}{}", sign, magnitude);
}

RangeFields::RangeFields(PSXDisassembler& disassembler, const QFont& mono,
                         const QFont& font_label_bold, QWidget* parent)
    : QGroupBox(tr("Range"), parent), pd(disassembler), font_mono(mono) {
    setObjectName(QStringLiteral("range"));
    // The object names are the ones the window has always had: tests and tools find the fields
    // by them.
    start_pc_field = create_field("sa_var");
    ram_start_field = create_field("rs_var");
    ram_end_field = create_field("re_var");
    file_start_field = create_field("fs_var");
    file_end_field = create_field("fe_var");
    size_field = create_field("sz_var");
    // Taken from one field and used for all six, so set_error_look can undo the red without
    // remembering a palette for each field.
    normal_look = start_pc_field->palette();
    error_look = normal_look;
    error_look.setColor(QPalette::Text, Qt::red);

    // The RAM getters add start_pc to a file position: start_pc 0x1000 and start 0x800 show
    // 0x1800, so an edit of the starting address changes both RAM fields too. The flag is true for
    // the two ends and the size, after whose edit the last words of the range are the ones to look
    // at.
    fields = {{
        {start_pc_field, [](const PSXDisassembler& d) { return d.start_pc(); }, false},
        {ram_start_field,
         [](const PSXDisassembler& d) { return add_wrap(d.start(), d.start_pc()); }, false},
        {ram_end_field, [](const PSXDisassembler& d) { return add_wrap(d.end(), d.start_pc()); },
         true},
        {file_start_field, [](const PSXDisassembler& d) { return d.start(); }, false},
        {file_end_field, [](const PSXDisassembler& d) { return d.end(); }, true},
        {size_field, [](const PSXDisassembler& d) { return d.size(); }, true},
    }};
    connect(start_pc_field, &LineField::text_written, this, &RangeFields::on_sa_written);
    connect(ram_start_field, &LineField::text_written, this, &RangeFields::on_rs_written);
    connect(ram_end_field, &LineField::text_written, this, &RangeFields::on_re_written);
    connect(file_start_field, &LineField::text_written, this, &RangeFields::on_fs_written);
    connect(file_end_field, &LineField::text_written, this, &RangeFields::on_fe_written);
    connect(size_field, &LineField::text_written, this, &RangeFields::on_sz_written);
    create_layout(font_label_bold);
}

LineField* RangeFields::create_field(const char* name) {
    auto* field = new LineField;
    field->setObjectName(QLatin1String(name));
    field->setFont(font_mono);
    field->set_width_in_chars(FIELD_CHARS);
    // A base 2 value can take 67 characters with sign and prefix, far more than FIELD_CHARS, so
    // the tooltip repeats the whole text.
    connect(field, &QLineEdit::textChanged, field, &QWidget::setToolTip);
    return field;
}

void RangeFields::create_layout(const QFont& font_label_bold) {
    // The grid is installed on this group, so adding the parentless labels and fields to it also
    // makes the group their parent, which deletes them.
    auto* grid = new QGridLayout(this);
    grid->setSpacing(2 * FIELD_MARGIN);
    int row = 0;
    const auto caption = [&](const QString& text) {
        grid->addWidget(bold_caption(text, font_label_bold), row++, 0, 1, 2);
    };
    const auto field_row = [&](const QString& text, LineField* field) {
        grid->addWidget(row_caption(text), row, 0, Qt::AlignLeft);
        // The row advances here and not at the caption, so that both land on the same one.
        grid->addWidget(field, row++, 1, Qt::AlignLeft);
    };
    caption(tr("Starting address"));
    field_row(QString(), start_pc_field);
    caption(tr("RAM addresses"));
    field_row(tr("Start"), ram_start_field);
    field_row(tr("End"), ram_end_field);
    caption(tr("File positions"));
    field_row(tr("Start"), file_start_field);
    field_row(tr("End"), file_end_field);

    auto* separator = new QFrame;
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    auto* gap = new QVBoxLayout;
    gap->setContentsMargins(0, SEPARATOR_GAP, 0, SEPARATOR_GAP);
    gap->addWidget(separator);
    grid->addLayout(gap, row++, 0, 1, 2);

    field_row(tr("Size"), size_field);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Keeps a plain pointer and takes no ownership. While it is null, update_all_fields skips the
// refresh.
void RangeFields::attach_preview(Preview* view) {
    preview = view;
}

// The empty current text makes in_own_base choose hexadecimal, so 4096 becomes "0x1000". The flag
// is left alone here, because the handler has to treat this like a user's edit.
void RangeFields::write_start_pc() {
    start_pc_field->set_text(QString::fromStdString(in_own_base(pd.start_pc(), {})));
}

// The six handlers differ just in setter and field. Their lambdas must capture nothing, or they
// would not convert to the Setter function pointer.
void RangeFields::on_sa_written(const QString& text) {
    gen_func([](PSXDisassembler& d, std::string_view t) { d.set_start_pc(t); }, text,
             start_pc_field);
}

void RangeFields::on_rs_written(const QString& text) {
    gen_func([](PSXDisassembler& d, std::string_view t) { d.set_start_ram(t); }, text,
             ram_start_field);
}

void RangeFields::on_re_written(const QString& text) {
    gen_func([](PSXDisassembler& d, std::string_view t) { d.set_end_ram(t); }, text, ram_end_field);
}

void RangeFields::on_fs_written(const QString& text) {
    gen_func([](PSXDisassembler& d, std::string_view t) { d.set_start(t); }, text,
             file_start_field);
}

void RangeFields::on_fe_written(const QString& text) {
    gen_func([](PSXDisassembler& d, std::string_view t) { d.set_end(t); }, text, file_end_field);
}

void RangeFields::on_sz_written(const QString& text) {
    gen_func([](PSXDisassembler& d, std::string_view t) { d.set_size(t); }, text, size_field);
}

void RangeFields::gen_func(Setter setter, const QString& text, LineField* field) {
    // Stands before the flag test so that a field left red by refused text turns normal when
    // another field's edit rewrites it.
    set_error_look(field, false);
    if (update_in_progress) return;
    const std::string number = text.toStdString();
    // The parsed value serves as a check only: the setter gets the text itself and may still
    // refuse it. Text refused here leaves the disassembler and the other fields as they are.
    if (!parse_number_text(number).value) {
        set_error_look(field, true);
        return;
    }
    try {
        setter(pd, number);
    } catch (const NumberTextError&) {
        set_error_look(field, true);
        return;
    }
    {
        // The block ends the guard before range_changed goes out, so that a listener's write to a
        // field is handled and not dropped.
        RewriteGuard guard(update_in_progress);
        update_all_fields(field);
    }
    emit range_changed();
}

// The edited field is left as typed, since rewriting it would disturb the user's text; it only
// supplies show_end.
void RangeFields::update_all_fields(LineField* except) {
    bool show_end = false;
    for (const Field& f : fields) {
        if (f.entry == except) {
            show_end = f.show_end;
        } else {
            show_value(f.entry, f.value(pd));
        }
    }
    // Comes after the loop, because show_end is not known until the edited field has been met.
    if (preview) preview->update_preview(show_end);
}

// The text about to be replaced decides the base, so each field keeps its own: one that shows
// "0b11" gets 5 as "0b101".
void RangeFields::show_value(LineField* field, std::int64_t value) {
    field->set_text(QString::fromStdString(in_own_base(value, field->text().toStdString())));
}

void RangeFields::set_error_look(LineField* field, bool error) {
    field->setPalette(error ? error_look : normal_look);
}

}  // namespace korvelin
