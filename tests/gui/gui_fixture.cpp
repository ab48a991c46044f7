/*
 * Builds sample input as bytes, opens a fresh main window for each test and drives it through its
 * widgets, which are found by object name. SetUp shows the window, TearDown destroys it, and the
 * helpers in between share that window and a temporary folder. Reading maps and writing the output
 * go on after the call that starts them, so load_map and disassemble keep the event loop running
 * until the window reports the work done or ten seconds pass.
 */
#include "gui_fixture.hpp"

#include "example_code.hpp"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTest>
#include <QTextBlock>
#include <cstring>

namespace korvelin::test {

Bytes words_to_bytes(const std::vector<std::uint32_t>& words) {
    return example::bytes_of(words);
}

Bytes make_exe(std::uint32_t t_addr, const std::vector<std::uint32_t>& code,
               const std::string& marker) {
    Bytes out(2048, 0);
    std::memcpy(out.data(), "PS-X EXE", 8);
    // Stores v least significant byte first: 0x80010000 becomes the bytes 00 00 01 80.
    const auto put = [&out](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(16, t_addr);                                       // pc0
    put(24, t_addr);                                       // t_addr
    put(28, static_cast<std::uint32_t>(4 * code.size()));  // t_size
    put(48, 0x801FFF00);                                   // s_addr
    // The marker has to fit between offset 76 and the end of the header, which is 1972 bytes.
    std::memcpy(out.data() + 76, marker.data(), marker.size());
    const Bytes body = words_to_bytes(code);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes counting_bytes(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
    return out;
}

void WindowTest::SetUp() {
    ASSERT_TRUE(dir.isValid());
    window = std::make_unique<Application>("korvelin");
    // The window's own size, which a small screen (the offscreen platform's) would cut.
    window->resize(window->sizeHint());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
}

void WindowTest::TearDown() {
    // Dialogs and other windows that a test left open are closed first, while the main window they
    // may belong to still exists.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != window.get() && w->isVisible()) w->close();
    window.reset();
    QApplication::processEvents();
}

QString WindowTest::write_file(const QString& name, const Bytes& bytes) const {
    QFile file(path(name));
    // ASSERT does not compile in a function that returns a value, so a failed open is recorded and
    // the test goes on.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return file.fileName();
}

LineField* WindowTest::field(const char* name) const {
    auto* f = window->findChild<LineField*>(QLatin1String(name));
    EXPECT_NE(f, nullptr) << name;
    return f;
}

Preview* WindowTest::preview() const {
    return window->findChild<Preview*>("code");
}

QString WindowTest::info() const {
    return window->findChild<QLabel*>("info_var")->text();
}

void WindowTest::type_into(LineField* field, const QString& text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

void WindowTest::load(const QString& file) const {
    // The label is read right after set_text, so the file has to be loaded within that call. A
    // failure here ends load, not the calling test.
    field("input_entry")->set_text(file);
    ASSERT_EQ(info(), "Input File Loaded") << file.toStdString();
}

void WindowTest::load_map(const QString& file) const {
    window->load_map(file);
    wait_for_maps();
}

void WindowTest::wait_for_maps() const {
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window->loading_maps(); }, 10000));
}

std::vector<QString> WindowTest::range_texts() const {
    std::vector<QString> out;
    for (const char* name : RANGE_FIELDS) out.push_back(field(name)->text());
    return out;
}

QStringList WindowTest::pane_lines() const {
    const QString text = preview()->toPlainText();
    // Splitting an empty text would give one empty line, so an empty pane is answered with no
    // lines at all.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

bool WindowTest::has_error_look(const LineField* field) {
    return field->palette().color(QPalette::Text) == QColor(Qt::red);
}

bool WindowTest::line_in_view(qsizetype line) const {
    const QTextBlock block = preview()->document()->findBlockByNumber(static_cast<int>(line));
    if (!block.isValid()) return false;
    const QRect rect = preview()->cursorRect(QTextCursor(block));
    // cursorRect is in viewport coordinates, so a line scrolled off the top has a negative top.
    return rect.top() >= 0 && rect.bottom() < preview()->viewport()->height();
}

std::string leading_name(const testing::TestParamInfo<Leading>& info) {
    switch (info.param) {
        case Leading::window_default:
            return "window_font";
        case Leading::negative:
            return "negative_leading";
        case Leading::zero:
            return "zero_leading";
        case Leading::positive:
            return "positive_leading";
    }
    return "unknown";
}

void PrintTo(Leading leading, std::ostream* out) {
    *out << leading_name(testing::TestParamInfo<Leading>(leading, 0));
}

std::optional<QString> family_with(Leading leading, const QFont& base) {
    for (const QString& family : QFontDatabase::families()) {
        QFont font = base;
        font.setFamily(family);
        // Qt replaces a family it cannot provide, so the font really used is compared with the one
        // asked for.
        if (!QFontDatabase::isFixedPitch(family) || QFontInfo(font).family() != family) continue;
        const int lead = QFontMetrics(font).leading();
        if ((leading == Leading::negative && lead < 0) || (leading == Leading::zero && lead == 0) ||
            (leading == Leading::positive && lead > 0))
            return family;
    }
    // Also the answer for window_default, which no condition above accepts.
    return std::nullopt;
}

void FontTest::SetUp() {
    WindowTest::SetUp();
    // A failed base SetUp returns only to here, perhaps without a window. For window_default the
    // pane keeps its own font.
    if (HasFatalFailure() || GetParam() == Leading::window_default) return;
    QFont font = preview()->font();
    const std::optional<QString> family = family_with(GetParam(), font);
    if (!family) GTEST_SKIP() << "no monospace font of this leading is installed";
    font.setFamily(*family);
    preview()->setFont(font);
    QApplication::processEvents();
}

void WindowTest::disassemble() const {
    window->process();
    wait_for_write();
}

void WindowTest::wait_for_write() const {
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window->writing(); }, 10000));
}

}  // namespace korvelin::test
