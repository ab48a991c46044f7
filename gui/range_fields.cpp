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
    if (current_text.empty() || has('X')) return fmt::format("{}0x{:x}", sign, magnitude);
    if (has('O')) return fmt::format("{}0o{:o}", sign, magnitude);
    if (has('B')) return fmt::format("{}0b{:b}", sign, magnitude);
    return fmt::format("{}{}", sign, magnitude);
}

RangeFields::RangeFields(PSXDisassembler& disassembler, const QFont& mono,
                         const QFont& font_label_bold, QWidget* parent)
    : QGroupBox(tr("Range"), parent), pd(disassembler), font_mono(mono) {
    setObjectName(QStringLiteral("range"));
    sa_var = create_field("sa_var");
    rs_var = create_field("rs_var");
    re_var = create_field("re_var");
    fs_var = create_field("fs_var");
    fe_var = create_field("fe_var");
    sz_var = create_field("sz_var");
    normal_look = sa_var->palette();
    error_look = normal_look;
    error_look.setColor(QPalette::Text, Qt::red);

    fields = {{
        {sa_var, [](const PSXDisassembler& d) { return d.start_pc(); }, false},
        {rs_var, [](const PSXDisassembler& d) { return add_wrap(d.start(), d.start_pc()); }, false},
        {re_var, [](const PSXDisassembler& d) { return add_wrap(d.end(), d.start_pc()); }, true},
        {fs_var, [](const PSXDisassembler& d) { return d.start(); }, false},
        {fe_var, [](const PSXDisassembler& d) { return d.end(); }, true},
        {sz_var, [](const PSXDisassembler& d) { return d.size(); }, true},
    }};
    connect(sa_var, &LineField::text_written, this, &RangeFields::on_sa_written);
    connect(rs_var, &LineField::text_written, this, &RangeFields::on_rs_written);
    connect(re_var, &LineField::text_written, this, &RangeFields::on_re_written);
    connect(fs_var, &LineField::text_written, this, &RangeFields::on_fs_written);
    connect(fe_var, &LineField::text_written, this, &RangeFields::on_fe_written);
    connect(sz_var, &LineField::text_written, this, &RangeFields::on_sz_written);
    create_layout(font_label_bold);
}

LineField* RangeFields::create_field(const char* name) {
    auto* field = new LineField;
    field->setObjectName(QLatin1String(name));
    field->setFont(font_mono);
    field->set_width_in_chars(FIELD_CHARS);
    connect(field, &QLineEdit::textChanged, field, &QWidget::setToolTip);
    return field;
}

void RangeFields::create_layout(const QFont& font_label_bold) {
    auto* grid = new QGridLayout(this);
    grid->setSpacing(2 * FIELD_MARGIN);
    int row = 0;
    const auto caption = [&](const QString& text) {
        grid->addWidget(bold_caption(text, font_label_bold), row++, 0, 1, 2);
    };
    const auto field_row = [&](const QString& text, LineField* field) {
        grid->addWidget(row_caption(text), row, 0, Qt::AlignLeft);
        grid->addWidget(field, row++, 1, Qt::AlignLeft);
    };
    caption(tr("Starting address"));
    field_row(QString(), sa_var);
    caption(tr("RAM addresses"));
    field_row(tr("Start"), rs_var);
    field_row(tr("End"), re_var);
    caption(tr("File positions"));
    field_row(tr("Start"), fs_var);
    field_row(tr("End"), fe_var);

    auto* separator = new QFrame;
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    auto* gap = new QVBoxLayout;
    gap->setContentsMargins(0, SEPARATOR_GAP, 0, SEPARATOR_GAP);
    gap->addWidget(separator);
    grid->addLayout(gap, row++, 0, 1, 2);

    field_row(tr("Size"), sz_var);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RangeFields::attach_preview(Preview* view) {
    preview = view;
}

void RangeFields::write_start_pc() {
    sa_var->set_text(QString::fromStdString(in_own_base(pd.start_pc(), {})));
}

void RangeFields::on_sa_written(const QString& text) {
    gen_func([](PSXDisassembler& d, std::string_view t) { d.set_start_pc(t); }, text, sa_var);
}

void RangeFields::on_rs_written(const QString& text) {
    gen_func([](PSXDisassembler& d, std::string_view t) { d.set_start_ram(t); }, text, rs_var);
}

void RangeFields::on_re_written(const QString& text) {
    gen_func([](PSXDisassembler& d, std::string_view t) { d.set_end_ram(t); }, text, re_var);
}

void RangeFields::on_fs_written(const QString& text) {
    gen_func([](PSXDisassembler& d, std::string_view t) { d.set_start(t); }, text, fs_var);
}

void RangeFields::on_fe_written(const QString& text) {
    gen_func([](PSXDisassembler& d, std::string_view t) { d.set_end(t); }, text, fe_var);
}

void RangeFields::on_sz_written(const QString& text) {
    gen_func([](PSXDisassembler& d, std::string_view t) { d.set_size(t); }, text, sz_var);
}

void RangeFields::gen_func(Setter setter, const QString& text, LineField* field) {
    set_error_look(field, false);
    if (update_in_progress) return;
    const std::string number = text.toStdString();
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
    RewriteGuard guard(update_in_progress);
    update_all_vars(field);
}

void RangeFields::update_all_vars(LineField* except) {
    bool show_end = false;
    for (const Field& f : fields) {
        if (f.entry == except) {
            show_end = f.show_end;
        } else {
            set_var(f.entry, f.value(pd));
        }
    }
    if (preview) preview->update_preview(show_end);
}

void RangeFields::set_var(LineField* field, std::int64_t value) {
    field->set_text(QString::fromStdString(in_own_base(value, field->text().toStdString())));
}

void RangeFields::set_error_look(LineField* field, bool error) {
    field->setPalette(error ? error_look : normal_look);
}

}  // namespace korvelin
