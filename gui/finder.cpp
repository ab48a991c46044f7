#include "finder.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "disassembler.hpp"

namespace korvelin {
namespace {

// Words listed per slice: small enough that a cancel or a progress report is never far off,
// large enough that the run's own set-up is noise.
constexpr std::int64_t SLICE_WORDS = 1 << 15;

char fold_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Where a hit in a slice's text lies in the listing.
PaneMatch match_at(const PaneText& slice, TextMatcher::Hit hit) {
    const std::string_view text = slice.text;
    const auto line = static_cast<std::int64_t>(
        std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(hit.offset), '\n'));
    const std::size_t line_start = hit.offset == 0 ? 0 : text.rfind('\n', hit.offset - 1) + 1;
    const std::size_t line_end = std::min(text.find('\n', hit.offset), text.size());
    return {slice.first_word + 4 * line, static_cast<int>(hit.offset - line_start),
            static_cast<int>(std::min(hit.length, line_end - hit.offset))};
}

// Offset of a column of the text's last line.
std::size_t in_last_line(std::string_view text, int column) {
    if (text.empty()) return 0;
    const std::size_t nl = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string::npos;
    const std::size_t start = nl == std::string::npos ? 0 : nl + 1;
    return std::min(start + static_cast<std::size_t>(std::max(column, 0)), text.size());
}

// One slice of the listing to search: the words [p, q), and the columns of its first and last
// line where a hit may start (-1: anywhere).
struct SlicePlan {
    std::int64_t p;
    std::int64_t q;
    int from_column;
    int before_column;
};

// Slices matched at once. Matching costs several times the listing (64 MiB of raw code: about
// 0.13 s to list, 0.74 s for a regular expression on one thread), so the listing stays on the
// search's thread with its one disassembler and the slices of a batch are matched in parallel;
// the first hit in search order still wins. Four threads bring that search to about 0.35 s.
std::size_t match_threads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

class RangeSearch {
  public:
    RangeSearch(PSXDisassembler& pd, const RunSettings& settings, const TextMatcher& matcher,
                const FindProgress& progress)
        : pd_(pd), settings_(settings), matcher_(matcher), progress_(progress) {
        lo_ = std::max<std::int64_t>(pd.start(), 0);
        const std::int64_t hi = std::min<std::int64_t>(pd.end(), std::ssize(pd.in_bytes()));
        hi_ = hi > lo_ ? lo_ + (hi - lo_) / 4 * 4 : lo_;
    }

    std::optional<PaneMatch> run(PaneMatch origin, FindDirection direction) {
        if (hi_ <= lo_) return std::nullopt;
        backward_ = direction == FindDirection::backward;
        // The origin's word on the listing's grid, inside the range.
        const std::int64_t o =
            std::clamp(origin.word <= lo_ ? lo_ : lo_ + (origin.word - lo_) / 4 * 4, lo_, hi_ - 4);
        const int column = o == origin.word ? origin.column : -1;
        std::vector<SlicePlan> plan;
        if (!backward_) {
            add_forward(plan, o, hi_, column + 1);
            add_forward(plan, lo_, o + 4, 0);
        } else {
            add_backward(plan, lo_, o + 4, column);
            add_backward(plan, o, hi_, -1);
        }
        return scan(plan);
    }

  private:
    // [a, b) from its start; hits in the first line from column `from`.
    static void add_forward(std::vector<SlicePlan>& plan, std::int64_t a, std::int64_t b,
                            int from) {
        for (std::int64_t p = a; p < b; p += 4 * SLICE_WORDS)
            plan.push_back({p, std::min(b, p + 4 * SLICE_WORDS), p == a ? from : 0, -1});
    }

    // [a, b) from its end; hits in the last line before column `before` (-1: anywhere).
    static void add_backward(std::vector<SlicePlan>& plan, std::int64_t a, std::int64_t b,
                             int before) {
        for (std::int64_t q = b; q > a; q -= 4 * SLICE_WORDS)
            plan.push_back({std::max(a, q - 4 * SLICE_WORDS), q, 0, q == b ? before : -1});
    }

    std::optional<TextMatcher::Hit> hit_in(const PaneText& slice, const SlicePlan& slice_plan,
                                           TextMatcher::Scratch& scratch) const {
        if (!backward_)
            return matcher_.first(
                slice.text, static_cast<std::size_t>(std::max(slice_plan.from_column, 0)), scratch);
        const std::size_t limit = slice_plan.before_column >= 0
                                      ? in_last_line(slice.text, slice_plan.before_column)
                                      : slice.text.size() + 1;
        return matcher_.last(slice.text, limit, scratch);
    }

    std::optional<PaneMatch> scan(const std::vector<SlicePlan>& plan) {
        const std::size_t batch = match_threads();
        texts_.resize(batch);
        scratch_.resize(batch);
        for (std::size_t i = 0; i < plan.size(); i += batch) {
            const std::size_t n = std::min(batch, plan.size() - i);
            for (std::size_t k = 0; k < n; ++k)
                pane_listing(pd_, settings_, plan[i + k].p, plan[i + k].q, texts_[k]);
            std::vector<std::optional<TextMatcher::Hit>> hits(n);
            std::vector<std::future<void>> others;
            for (std::size_t k = 1; k < n; ++k)
                others.push_back(std::async(std::launch::async, [&, k] {
                    hits[k] = hit_in(texts_[k], plan[i + k], scratch_[k]);
                }));
            hits[0] = hit_in(texts_[0], plan[i], scratch_[0]);
            for (std::future<void>& f : others) f.get();
            for (std::size_t k = 0; k < n; ++k)
                if (hits[k]) return match_at(texts_[k], *hits[k]);
            std::int64_t words = 0;
            for (std::size_t k = 0; k < n; ++k) words += plan[i + k].q - plan[i + k].p;
            if (!report(words)) return std::nullopt;
        }
        return std::nullopt;
    }

    bool report(std::int64_t bytes) {
        done_ += bytes;
        return !progress_ || progress_(static_cast<double>(done_) / static_cast<double>(hi_ - lo_));
    }

    PSXDisassembler& pd_;
    const RunSettings& settings_;
    const TextMatcher& matcher_;
    const FindProgress& progress_;
    std::int64_t lo_ = 0;
    std::int64_t hi_ = 0;
    std::int64_t done_ = 0;
    bool backward_ = false;
    // One text and one scratch per slice of a batch, reused from batch to batch.
    std::vector<PaneText> texts_;
    std::vector<TextMatcher::Scratch> scratch_;
};

}  // namespace

TextMatcher::TextMatcher(const FindQuery& query)
    : regex_(query.regex), match_case_(query.match_case) {
    if (query.text.isEmpty()) return;
    if (regex_) {
        QRegularExpression::PatternOptions options = QRegularExpression::MultilineOption;
        if (!match_case_) options |= QRegularExpression::CaseInsensitiveOption;
        expression_ = QRegularExpression(query.text, options);
        expression_.optimize();
        valid_ = expression_.isValid();
    } else {
        needle_ = query.text.toStdString();
        if (!match_case_)
            std::transform(needle_.begin(), needle_.end(), needle_.begin(), fold_char);
        valid_ = true;
    }
}

// The plain text as searched: folded unless the case must match.
std::string_view TextMatcher::haystack(std::string_view text, Scratch& scratch) const {
    if (match_case_) return text;
    scratch.folded.resize(text.size());
    std::transform(text.begin(), text.end(), scratch.folded.begin(), fold_char);
    return scratch.folded;
}

// The listing is ASCII, so its UTF-16 offsets are its byte offsets.
const QString& TextMatcher::subject(std::string_view text, Scratch& scratch) {
    scratch.utf16.resize(static_cast<qsizetype>(text.size()));
    char16_t* out = reinterpret_cast<char16_t*>(scratch.utf16.data());
    for (const char c : text) *out++ = static_cast<unsigned char>(c);
    return scratch.utf16;
}

std::optional<TextMatcher::Hit> TextMatcher::first(std::string_view text, std::size_t from,
                                                   Scratch& scratch) const {
    if (!valid_ || from > text.size()) return std::nullopt;
    if (regex_) {
        const QRegularExpressionMatch m =
            expression_.match(subject(text, scratch), static_cast<qsizetype>(from));
        if (!m.hasMatch()) return std::nullopt;
        return Hit{static_cast<std::size_t>(m.capturedStart()),
                   static_cast<std::size_t>(m.capturedLength())};
    }
    const std::size_t at = haystack(text, scratch).find(needle_, from);
    if (at == std::string_view::npos) return std::nullopt;
    return Hit{at, needle_.size()};
}

std::optional<TextMatcher::Hit> TextMatcher::last(std::string_view text, std::size_t before,
                                                  Scratch& scratch) const {
    if (!valid_ || before == 0) return std::nullopt;
    if (regex_) {
        std::optional<Hit> out;
        auto it = expression_.globalMatch(subject(text, scratch));
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            if (static_cast<std::size_t>(m.capturedStart()) >= before) break;
            out = Hit{static_cast<std::size_t>(m.capturedStart()),
                      static_cast<std::size_t>(m.capturedLength())};
        }
        return out;
    }
    const std::size_t at = haystack(text, scratch).rfind(needle_, before - 1);
    if (at == std::string_view::npos) return std::nullopt;
    return Hit{at, needle_.size()};
}

std::optional<PaneMatch> find_in_range(PSXDisassembler& pd, const RunSettings& settings,
                                       const TextMatcher& matcher, PaneMatch origin,
                                       FindDirection direction, const FindProgress& progress) {
    if (!matcher.valid()) return std::nullopt;
    return RangeSearch(pd, settings, matcher, progress).run(origin, direction);
}

Finder::Finder(const PSXDisassembler& disassembler, QObject* parent)
    : QObject(parent), pd(disassembler) {}

Finder::~Finder() {
    job_.cancel();
}

void Finder::cancel() {
    job_.cancel();
}

void Finder::data_changed() {
    job_.cancel();
}

bool Finder::find(const FindQuery& query, PaneMatch origin, FindDirection direction) {
    auto matcher = std::make_shared<const TextMatcher>(query);
    if (!matcher->valid()) return false;
    job_.cancel();
    // The job's own disassembler reads the window's bytes, which nothing writes.
    auto copy = std::make_shared<PSXDisassembler>(pd.shared_bytes());
    copy->set_start_pc(pd.start_pc());
    copy->set_start(pd.start());
    copy->set_end(pd.end());
    job_.start([this, copy = std::move(copy), settings = settings_, matcher, origin, direction,
                delay = progress_delay_](const JobContext& context) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point begin = Clock::now();
        Clock::time_point shown = begin - PROGRESS_EVERY;
        const FindProgress report = [&](double done) {
            const Clock::time_point now = Clock::now();
            if (now - begin >= delay && now - shown >= PROGRESS_EVERY) {
                shown = now;
                context.post([this, done] { emit progress(done); });
            }
            return !context.cancelled();
        };
        const std::optional<PaneMatch> match =
            find_in_range(*copy, settings, *matcher, origin, direction, report);
        return BackgroundJob::Finish([this, match] {
            if (match) {
                emit found(*match);
            } else {
                emit not_found();
            }
        });
    });
    return true;
}

}  // namespace korvelin
