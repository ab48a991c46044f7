#include "finder.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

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

class RangeSearch {
  public:
    RangeSearch(PSXDisassembler& pd, const TextMatcher& matcher, const FindProgress& progress)
        : pd_(pd), matcher_(matcher), progress_(progress) {
        lo_ = std::max<std::int64_t>(pd.start(), 0);
        const std::int64_t hi = std::min<std::int64_t>(pd.end(), std::ssize(pd.in_bytes()));
        hi_ = hi > lo_ ? lo_ + (hi - lo_) / 4 * 4 : lo_;
    }

    std::optional<PaneMatch> run(PaneMatch origin, FindDirection direction) {
        if (hi_ <= lo_) return std::nullopt;
        // The origin's word on the listing's grid, inside the range.
        const std::int64_t o =
            std::clamp(origin.word <= lo_ ? lo_ : lo_ + (origin.word - lo_) / 4 * 4, lo_, hi_ - 4);
        const int column = o == origin.word ? origin.column : -1;
        if (direction == FindDirection::forward) {
            if (auto m = forward(o, hi_, column + 1)) return m;
            return forward(lo_, o + 4, 0);
        }
        if (auto m = backward(lo_, o + 4, column)) return m;
        return backward(o, hi_, -1);
    }

  private:
    // The first match in [a, b), from column `from` of the first line.
    std::optional<PaneMatch> forward(std::int64_t a, std::int64_t b, int from) {
        for (std::int64_t p = a; p < b; p += 4 * SLICE_WORDS) {
            const PaneText slice = pane_listing(pd_, p, std::min(b, p + 4 * SLICE_WORDS));
            const auto skip = static_cast<std::size_t>(p == a ? std::max(from, 0) : 0);
            if (auto hit = matcher_.first(slice.text, skip)) return match_at(slice, *hit);
            if (!report(std::min(b, p + 4 * SLICE_WORDS) - p)) return std::nullopt;
        }
        return std::nullopt;
    }

    // The last match in [a, b), before column `before` of the last line (-1: anywhere).
    std::optional<PaneMatch> backward(std::int64_t a, std::int64_t b, int before) {
        for (std::int64_t q = b; q > a; q -= 4 * SLICE_WORDS) {
            const std::int64_t p = std::max(a, q - 4 * SLICE_WORDS);
            const PaneText slice = pane_listing(pd_, p, q);
            const std::size_t limit =
                q == b && before >= 0 ? in_last_line(slice.text, before) : slice.text.size() + 1;
            if (auto hit = matcher_.last(slice.text, limit)) return match_at(slice, *hit);
            if (!report(q - p)) return std::nullopt;
        }
        return std::nullopt;
    }

    bool report(std::int64_t bytes) {
        done_ += bytes;
        return !progress_ || progress_(static_cast<double>(done_) / static_cast<double>(hi_ - lo_));
    }

    PSXDisassembler& pd_;
    const TextMatcher& matcher_;
    const FindProgress& progress_;
    std::int64_t lo_ = 0;
    std::int64_t hi_ = 0;
    std::int64_t done_ = 0;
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
        needle_ = fold(query.text.toStdString());
        valid_ = true;
    }
}

std::string TextMatcher::fold(std::string_view text) const {
    std::string out(text);
    if (!match_case_) std::transform(out.begin(), out.end(), out.begin(), fold_char);
    return out;
}

// The listing is ASCII, so its UTF-16 offsets are its byte offsets.
std::optional<TextMatcher::Hit> TextMatcher::first(std::string_view text, std::size_t from) const {
    if (!valid_ || from > text.size()) return std::nullopt;
    if (regex_) {
        const QString subject = QString::fromLatin1(text.data(), std::ssize(text));
        const QRegularExpressionMatch m = expression_.match(subject, static_cast<qsizetype>(from));
        if (!m.hasMatch()) return std::nullopt;
        return Hit{static_cast<std::size_t>(m.capturedStart()),
                   static_cast<std::size_t>(m.capturedLength())};
    }
    const std::string folded = match_case_ ? std::string() : fold(text);
    const std::string_view haystack = match_case_ ? text : std::string_view(folded);
    const std::size_t at = haystack.find(needle_, from);
    if (at == std::string_view::npos) return std::nullopt;
    return Hit{at, needle_.size()};
}

std::optional<TextMatcher::Hit> TextMatcher::last(std::string_view text, std::size_t before) const {
    if (!valid_ || before == 0) return std::nullopt;
    if (regex_) {
        const QString subject = QString::fromLatin1(text.data(), std::ssize(text));
        std::optional<Hit> out;
        auto it = expression_.globalMatch(subject);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            if (static_cast<std::size_t>(m.capturedStart()) >= before) break;
            out = Hit{static_cast<std::size_t>(m.capturedStart()),
                      static_cast<std::size_t>(m.capturedLength())};
        }
        return out;
    }
    const std::string folded = match_case_ ? std::string() : fold(text);
    const std::string_view haystack = match_case_ ? text : std::string_view(folded);
    const std::size_t at = haystack.rfind(needle_, before - 1);
    if (at == std::string_view::npos) return std::nullopt;
    return Hit{at, needle_.size()};
}

std::optional<PaneMatch> find_in_range(PSXDisassembler& pd, const TextMatcher& matcher,
                                       PaneMatch origin, FindDirection direction,
                                       const FindProgress& progress) {
    if (!matcher.valid()) return std::nullopt;
    return RangeSearch(pd, matcher, progress).run(origin, direction);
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
    copy_.reset();
}

bool Finder::find(const FindQuery& query, PaneMatch origin, FindDirection direction) {
    auto matcher = std::make_shared<const TextMatcher>(query);
    if (!matcher->valid()) return false;
    job_.cancel();
    // The job has the copy to itself: no other job runs while it does.
    if (!copy_) copy_ = std::make_shared<PSXDisassembler>(pd.in_bytes());
    copy_->set_start_pc(pd.start_pc());
    copy_->set_start(pd.start());
    copy_->set_end(pd.end());
    job_.start([this, copy = copy_, matcher, origin, direction](const JobContext& context) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point begin = Clock::now();
        Clock::time_point shown = begin;
        const FindProgress report = [&](double done) {
            const Clock::time_point now = Clock::now();
            if (now - begin >= std::chrono::milliseconds(PROGRESS_DELAY_MS) &&
                now - shown >= std::chrono::milliseconds(PROGRESS_EVERY_MS)) {
                shown = now;
                context.post([this, done] { emit progress(done); });
            }
            return !context.cancelled();
        };
        const std::optional<PaneMatch> match =
            find_in_range(*copy, *matcher, origin, direction, report);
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
