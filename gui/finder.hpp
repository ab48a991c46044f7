#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QRegularExpression>
#include <QString>

#include "background_job.hpp"
#include "preview.hpp"

namespace korvelin {

class PSXDisassembler;

struct FindQuery {
    QString text;
    bool regex = false;
    bool match_case = false;
    friend bool operator==(const FindQuery&, const FindQuery&) = default;
};

enum class FindDirection { forward, backward };

// Finds a query in listing text: plain text (ASCII case folded unless match_case) or a regular
// expression whose ^ and $ match at line ends.
class TextMatcher {
  public:
    explicit TextMatcher(const FindQuery& query);

    // False for empty text or an expression that does not compile.
    bool valid() const { return valid_; }

    struct Hit {
        std::size_t offset;
        std::size_t length;
    };
    // Buffers for the folded or UTF-16 text, kept by the caller from one call to the next:
    // fresh ones for every slice cost more page faults than the search itself.
    struct Scratch {
        std::string folded;
        QString utf16;
    };
    // The first hit that starts at or after from.
    std::optional<Hit> first(std::string_view text, std::size_t from, Scratch& scratch) const;
    // The last hit that starts before `before`.
    std::optional<Hit> last(std::string_view text, std::size_t before, Scratch& scratch) const;

  private:
    std::string_view haystack(std::string_view text, Scratch& scratch) const;
    static const QString& subject(std::string_view text, Scratch& scratch);

    bool valid_ = false;
    bool regex_ = false;
    bool match_case_ = false;
    std::string needle_;  // plain text, folded unless match_case
    QRegularExpression expression_;
};

// Reports the share of the words searched so far; returning false stops the search.
using FindProgress = std::function<bool(double done)>;

// Searches the pane listing of pd's whole range, from the origin in the given direction,
// wrapping once around the range: forward the first match after (origin.word, origin.column),
// backward the last one before it. The listing is made a slice at a time.
std::optional<PaneMatch> find_in_range(PSXDisassembler& pd, const RunSettings& settings,
                                       const TextMatcher& matcher, PaneMatch origin,
                                       FindDirection direction, const FindProgress& progress);

// Runs find_in_range off the window's thread, on a disassembler of its own over the window's
// bytes.
class Finder : public QObject {
    Q_OBJECT

  public:
    static constexpr std::chrono::milliseconds PROGRESS_EVERY{100};

    explicit Finder(const PSXDisassembler& pd, QObject* parent = nullptr);
    ~Finder() override;

    // Starts a search; a running one is cancelled. False when the query is not valid.
    bool find(const FindQuery& query, PaneMatch origin, FindDirection direction);
    // The run the pane lists with, which the search lists with too.
    void set_settings(RunSettings settings) { settings_ = std::move(settings); }
    void cancel();
    bool busy() const { return job_.busy(); }
    // The window's data changed: a running search, which no longer fits it, stops.
    void data_changed();
    // Searches shorter than this show no progress.
    void set_progress_delay(std::chrono::milliseconds delay) { progress_delay_ = delay; }

  signals:
    void found(korvelin::PaneMatch match);
    void not_found();
    void progress(double done);

  private:
    const PSXDisassembler& pd;
    RunSettings settings_ = pane_settings();
    std::chrono::milliseconds progress_delay_{200};
    BackgroundJob job_;
};

}  // namespace korvelin
