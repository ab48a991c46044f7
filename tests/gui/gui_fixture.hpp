#pragma once

// Shared helpers of the window tests: sample data, a shown main window, typing into fields.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "application.hpp"
#include "line_field.hpp"
#include "preview.hpp"

namespace korvelin::test {

using Bytes = std::vector<std::uint8_t>;

// Words stored least significant byte first.
Bytes words_to_bytes(const std::vector<std::uint32_t>& words);

// A PS-X EXE: 2048-byte header (t_addr, t_size = code length, pc0 = t_addr, the marker) and
// the code.
Bytes make_exe(std::uint32_t t_addr, const std::vector<std::uint32_t>& code,
               const std::string& marker = "Sony Computer Entertainment Inc. for Europe area");

// n bytes, each its position modulo 256.
Bytes counting_bytes(std::size_t n);

// Runs f on the next modal dialog from inside its event loop; f must close it.
class ModalProbe {
  public:
    explicit ModalProbe(std::function<void(QWidget*)> f) {
        QObject::connect(&timer, &QTimer::timeout, [this, f] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                timer.stop();
                seen = true;
                f(modal);
            }
        });
        timer.start(10);
    }
    bool seen = false;

  private:
    QTimer timer;
};

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file in the test's folder and returns its path.
    QString write_file(const QString& name, const Bytes& bytes) const;
    QString path(const QString& name) const { return dir.filePath(name); }

    LineField* field(const char* name) const;
    Preview* preview() const;
    QString info() const;

    // Empties the field and types text into it key by key, as a user would.
    static void type_into(LineField* field, const QString& text);

    // Loads a file through the Input field.
    void load(const QString& file) const;
    // Adds a symbol map and waits until it is read.
    void load_map(const QString& file) const;
    void wait_for_maps() const;

    // The texts of the six range fields, in the order sa, rs, re, fs, fe, sz.
    std::vector<QString> range_texts() const;

    // The preview's lines.
    QStringList pane_lines() const;

    static bool has_error_look(const LineField* field);

    // The pane's line (counted from 0) lies wholly inside the pane's visible area.
    bool line_in_view(qsizetype line) const;

    // Runs Disassemble and waits until its thread has written the file or failed.
    void disassemble() const;
    void wait_for_write() const;

    QTemporaryDir dir;
    std::unique_ptr<Application> window;
};

// Monospace fonts by the sign of their leading. A view steps from line to line by a distance
// that the font's metrics give in a different way for each (for a negative leading, not at
// all), so the tests of what is visible run over one font of each.
enum class Leading { window_default, negative, zero, positive };

std::string leading_name(const testing::TestParamInfo<Leading>& info);
void PrintTo(Leading leading, std::ostream* out);

// An installed fixed-pitch family whose leading, at the size of base, has the sign asked for.
std::optional<QString> family_with(Leading leading, const QFont& base);

// A window whose pane shows its lines in a font of the parameter's leading; the test is skipped
// where no such font is installed (the test packages install fonts of all three).
class FontTest : public WindowTest, public testing::WithParamInterface<Leading> {
  protected:
    void SetUp() override;
};

inline const auto LEADINGS =
    testing::Values(Leading::window_default, Leading::negative, Leading::zero, Leading::positive);

inline const char* const RANGE_FIELDS[] = {"sa_var", "rs_var", "re_var",
                                           "fs_var", "fe_var", "sz_var"};

}  // namespace korvelin::test
