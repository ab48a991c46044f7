#include "signature_matcher.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "fields.hpp"
#include "symbols.hpp"

// std::thread, which some thread models of mingw-w64's libstdc++ lack.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#define KORVELIN_MATCHER_THREADS 1
#endif

namespace korvelin {
namespace {

// Calls f(part, from, to) for `parts` equal parts of [0, n), each on a thread of its own where
// there are threads (parts is 1 without them).
template <typename F>
void in_parts(std::size_t n, std::size_t parts, F&& f) {
#ifdef KORVELIN_MATCHER_THREADS
    std::vector<std::jthread> threads;
    for (std::size_t p = 1; p < parts; ++p) {
        try {
            threads.emplace_back([&f, p, n, parts] { f(p, n * p / parts, n * (p + 1) / parts); });
        } catch (const std::system_error&) {
            f(p, n * p / parts, n * (p + 1) / parts);  // no more threads: here
        }
    }
#endif
    f(std::size_t{0}, std::size_t{0}, n / parts);
}

// How many parts of n items, at least `least` each, for in_parts().
std::size_t parts_for(std::size_t n, std::size_t least) {
#ifdef KORVELIN_MATCHER_THREADS
    return std::max<std::size_t>(
        1, std::min<std::size_t>({std::thread::hardware_concurrency(), 8, n / least}));
#else
    (void)n;
    (void)least;
    return 1;
#endif
}

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Signatures equal once masked share one shape, so the code is compared with each only once.
struct Shape {
    const Signature* sig;             // the first of them, whose bytes and mask are compared
    std::vector<std::uint32_t> sigs;  // indexes of the signatures
    std::uint32_t pattern(std::size_t word) const { return word_at(sig->bytes.data() + 4 * word); }
    std::uint32_t mask(std::size_t word) const { return word_at(sig->mask.data() + 4 * word); }
    std::size_t words() const { return sig->size() / 4; }
};

// A hash of a signature's bytes and mask, for finding its twins.
std::uint64_t shape_hash(const Signature& sig) {
    std::uint64_t h = sig.size();
    for (std::size_t at = 0; at < sig.size(); at += 4) {
        h = (h ^ (std::uint64_t{word_at(sig.bytes.data() + at)} << 32 |
                  word_at(sig.mask.data() + at))) *
            0x9E3779B97F4A7C15ULL;
        h ^= h >> 29;
    }
    return h;
}

std::uint64_t key_of(std::uint32_t w0, std::uint32_t w1) {
    return std::uint64_t{w0} | std::uint64_t{w1} << 32;
}

// The shapes whose first two words, masked as theirs are, give one key. Every shape of a table
// has the same masks of its first two words, so one lookup per word of the code finds them.
class KeyTable {
  public:
    KeyTable(std::uint32_t m0, std::uint32_t m1) : m0_(m0), m1_(m1) {}

    std::uint32_t m0() const { return m0_; }
    std::uint32_t m1() const { return m1_; }
    void add(std::uint64_t key, std::uint32_t shape) { entries_.push_back({key, shape}); }

    void build() {
        std::sort(entries_.begin(), entries_.end());
        std::size_t capacity = 16;
        while (capacity < entries_.size() * 2) capacity *= 2;
        slots_.assign(capacity, NONE);
        slot_mask_ = capacity - 1;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (i > 0 && entries_[i].first == entries_[i - 1].first) continue;
            std::size_t s = mix(entries_[i].first) & slot_mask_;
            while (slots_[s] != NONE) s = (s + 1) & slot_mask_;
            slots_[s] = static_cast<std::uint32_t>(i);
        }
    }

    // Calls f with each shape of the key.
    template <typename F>
    void find(std::uint64_t key, F&& f) const {
        for (std::size_t s = mix(key) & slot_mask_; slots_[s] != NONE; s = (s + 1) & slot_mask_) {
            std::size_t i = slots_[s];
            if (entries_[i].first != key) continue;
            for (; i < entries_.size() && entries_[i].first == key; ++i) f(entries_[i].second);
            return;
        }
    }

  private:
    static constexpr std::uint32_t NONE = UINT32_MAX;
    std::uint32_t m0_, m1_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> entries_;  // by key
    std::vector<std::uint32_t> slots_;  // the first entry of each key, open addressing
    std::size_t slot_mask_ = 0;
};

struct Candidate {
    std::uint32_t sig = 0;
    std::uint32_t address = 0;
    bool alive = true;
};

// Decides among the candidates by the rules of match_signatures.
class Resolver {
  public:
    Resolver(std::span<const Signature> sigs, std::span<const std::uint8_t> code,
             std::uint32_t base, const SymbolTable* fixed)
        : sigs_(sigs), code_(code), base_(base), fixed_(fixed) {}

    void add(std::uint32_t sig, std::uint32_t address) {
        const auto c = static_cast<std::uint32_t>(cands_.size());
        cands_.push_back({sig, address, true});
        by_address_[address].push_back(c);
        by_name_[sigs_[sig].name].push_back(c);
    }

    // Rounds of ruling out and deciding until nothing changes. Each round looks only at the
    // candidates that something learnt in the round before concerns: looking at all of them
    // each round took 20 of the 50 ms of matching 10,000 signatures on the bench input.
    void resolve() {
        learn_given_names();
        index_references();
        for (std::uint32_t c = 0; c < cands_.size(); ++c) touch(c);
        while (!dirty_.empty()) {
            std::vector<std::uint32_t> work;
            work.swap(dirty_);
            for (std::uint32_t c : work) dirty_flag_[c] = false;
            bool changed = false;
            for (std::uint32_t c : work) {
                if (cands_[c].alive && !consistent(cands_[c])) {
                    cands_[c].alive = false;
                    died(c);
                    changed = true;
                }
            }
            changed |= decide(work);
            // A pair that contradicted each other may part once either has fallen.
            if (changed)
                for (std::uint32_t c : conflicts_) touch(c);
        }
    }

    void results(MatchResult& out) const {
        for (std::uint32_t c : decided_) {
            const Candidate& cand = cands_[c];
            const Signature& sig = sigs_[cand.sig];
            out.names.push_back({cand.address, sig.name, &sig});
            for (const InnerLabel& l : sig.labels) {
                const std::uint32_t at = cand.address + l.offset;
                const auto named = known_name(at);
                const auto where = known_address(l.name);
                if ((!named || *named == l.name) && (!where || *where == at) && !(named && where))
                    out.names.push_back({at, l.name, &sig});
            }
        }
        // The targets of decided calls that no match names: the call says what is there.
        for (const LibraryName& n : called_) {
            if (!decided_at_.count(n.address) && address_of_.at(n.name) == n.address &&
                !(fixed_ && fixed_->find(n.address)))
                out.names.push_back({n.address, n.name, n.sig, true});
        }
        std::sort(out.names.begin(), out.names.end(),
                  [](const LibraryName& a, const LibraryName& b) { return a.address < b.address; });
        for (const auto& [address, list] : by_address_) {
            AmbiguousPlace place{address, {}};
            std::vector<std::string_view> names;
            for (std::uint32_t c : list) {
                if (!cands_[c].alive) continue;
                place.candidates.push_back(&sigs_[cands_[c].sig]);
                names.push_back(sigs_[cands_[c].sig].name);
            }
            std::sort(names.begin(), names.end());
            if (std::unique(names.begin(), names.end()) - names.begin() > 1)
                out.ambiguous_places.push_back(std::move(place));
        }
        for (std::uint32_t c : conflicts_) {
            if (cands_[c].alive && !decided_at_.count(cands_[c].address))
                out.contradicted.push_back({cands_[c].address, {&sigs_[cands_[c].sig]}});
        }
        const auto by_address = [](const AmbiguousPlace& a, const AmbiguousPlace& b) {
            return a.address < b.address;
        };
        std::sort(out.ambiguous_places.begin(), out.ambiguous_places.end(), by_address);
        std::sort(out.contradicted.begin(), out.contradicted.end(), by_address);
        for (const auto& [name, list] : by_name_) {
            if (decided_names_.count(name)) continue;
            AmbiguousSignature amb{nullptr, {}};
            for (std::uint32_t c : list) {
                if (!cands_[c].alive) continue;
                amb.sig = &sigs_[cands_[c].sig];
                amb.addresses.push_back(cands_[c].address);
            }
            std::sort(amb.addresses.begin(), amb.addresses.end());
            amb.addresses.erase(std::unique(amb.addresses.begin(), amb.addresses.end()),
                                amb.addresses.end());
            if (amb.addresses.size() > 1) out.ambiguous_signatures.push_back(std::move(amb));
        }
        std::sort(out.ambiguous_signatures.begin(), out.ambiguous_signatures.end(),
                  [](const AmbiguousSignature& a, const AmbiguousSignature& b) {
                      return a.sig->name < b.sig->name;
                  });
    }

  private:
    // The name of an address: decided, named by a decided function's call, or given.
    std::optional<std::string_view> known_name(std::uint32_t address) const {
        if (auto it = name_at_.find(address); it != name_at_.end()) return it->second;
        return std::nullopt;
    }

    std::optional<std::uint32_t> known_address(std::string_view name) const {
        if (auto it = address_of_.find(name); it != address_of_.end()) return it->second;
        return std::nullopt;
    }

    // What is known before any decision: the given names of every address and name that a
    // candidate or a call refers to. Decisions and their calls add to the same two maps (they
    // never disagree with them), so that each question is one lookup.
    void learn_given_names() {
        if (!fixed_) return;
        const auto learn_address = [&](std::uint32_t address) {
            if (const korvelin::Symbol* s = fixed_->find(address))
                name_at_.emplace(address, s->name);
        };
        const auto learn_name = [&](std::string_view name) {
            if (const std::uint32_t* a = fixed_->address_of(name)) address_of_.emplace(name, *a);
        };
        for (const Candidate& c : cands_) {
            learn_address(c.address);
            learn_name(sigs_[c.sig].name);
            for (const RelocatedField& f : sigs_[c.sig].fields) {
                if (!sigs_[c.sig].is_call(f)) continue;
                learn_address(jump_target(c.address + f.offset));
                learn_name(f.target);
            }
        }
    }

    bool inside_decided(std::uint32_t address) const {
        auto it = extents_.upper_bound(address);
        if (it == extents_.begin()) return false;
        --it;
        return it->first != address && address - it->first < it->second;
    }

    // Where the jump of the word at `address` lands.
    std::uint32_t jump_target(std::uint32_t address) const {
        const std::uint32_t word = word_at(code_.data() + (address - base_));
        return ((address + 4) & 0xF0000000u) | (word & 0x03FFFFFFu) << 2;
    }

    bool consistent(const Candidate& c) const {
        const Signature& sig = sigs_[c.sig];
        if (const auto named = known_name(c.address); named && *named != sig.name) return false;
        if (const auto where = known_address(sig.name); where && *where != c.address) return false;
        if (inside_decided(c.address)) return false;
        for (const RelocatedField& f : sig.fields) {
            if (!sig.is_call(f)) continue;
            const std::uint32_t target = jump_target(c.address + f.offset);
            if (const auto named = known_name(target); named && *named != f.target) return false;
            if (const auto where = known_address(f.target); where && *where != target) return false;
        }
        return true;
    }

    // The candidate of an address when it is the only name left there and its name is left
    // nowhere else, and it agrees with what is known.
    std::optional<std::uint32_t> ready(const std::vector<std::uint32_t>& list) const {
        std::optional<std::uint32_t> only;
        for (std::uint32_t c : list) {
            if (!cands_[c].alive) continue;
            if (!only) {
                only = c;
            } else if (sigs_[cands_[c].sig].name != sigs_[cands_[*only].sig].name) {
                return std::nullopt;
            } else if (sigs_[cands_[c].sig].size() > sigs_[cands_[*only].sig].size()) {
                only = c;  // one name twice (two libraries): the longer match
            }
        }
        if (!only) return std::nullopt;
        const Candidate& c = cands_[*only];
        const auto& places = by_name_.at(sigs_[c.sig].name);
        if (std::any_of(places.begin(), places.end(), [&](std::uint32_t o) {
                return cands_[o].alive && cands_[o].address != c.address;
            })) {
            return std::nullopt;
        }
        if (decided_at_.count(c.address) || !consistent(c)) return std::nullopt;
        return only;
    }

    // Of the candidates ready in one pass, those that a call of another ready one contradicts
    // (it names their address otherwise, or their name elsewhere), on both sides: which of the
    // two is wrong is not known. One that starts inside another waits for the next pass.
    std::vector<bool> contradicted(const std::vector<std::uint32_t>& batch) const {
        std::vector<bool> out(batch.size(), false);
        std::unordered_map<std::uint32_t, std::size_t> at;
        std::unordered_map<std::string_view, std::size_t> named;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            at.emplace(cands_[batch[i]].address, i);
            named.emplace(sigs_[cands_[batch[i]].sig].name, i);
            if (i > 0) {
                const Candidate& prev = cands_[batch[i - 1]];
                if (cands_[batch[i]].address - prev.address < sigs_[prev.sig].size()) out[i] = true;
            }
        }
        std::unordered_map<std::uint32_t, std::pair<std::string_view, std::size_t>> called;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const Candidate& c = cands_[batch[i]];
            const Signature& sig = sigs_[c.sig];
            for (const RelocatedField& f : sig.fields) {
                if (!sig.is_call(f)) continue;
                const std::uint32_t target = jump_target(c.address + f.offset);
                const auto mark = [&](std::size_t other) { out[i] = out[other] = true; };
                if (auto it = at.find(target);
                    it != at.end() && sigs_[cands_[batch[it->second]].sig].name != f.target)
                    mark(it->second);
                if (auto it = named.find(f.target);
                    it != named.end() && cands_[batch[it->second]].address != target)
                    mark(it->second);
                const auto [it, fresh] =
                    called.emplace(target, std::pair<std::string_view, std::size_t>(f.target, i));
                if (!fresh && it->second.first != f.target) mark(it->second.second);
            }
        }
        return out;
    }

    bool decide(const std::vector<std::uint32_t>& work) {
        std::vector<std::uint32_t> places;
        for (std::uint32_t c : work) places.push_back(cands_[c].address);
        std::sort(places.begin(), places.end());
        places.erase(std::unique(places.begin(), places.end()), places.end());
        std::vector<std::uint32_t> batch;  // by address, as places are
        for (std::uint32_t address : places)
            if (const auto c = ready(by_address_.at(address))) batch.push_back(*c);
        const std::vector<bool> skip = contradicted(batch);
        bool changed = false;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (skip[i]) {
                conflicts_.insert(batch[i]);
                continue;
            }
            conflicts_.erase(batch[i]);
            accept(batch[i]);
            changed = true;
        }
        return changed;
    }

    void accept(std::uint32_t index) {
        const Candidate& c = cands_[index];
        const Signature& sig = sigs_[c.sig];
        decided_.push_back(index);
        decided_at_.insert(c.address);
        decided_names_.insert(sig.name);
        name_at_[c.address] = sig.name;
        address_of_[sig.name] = c.address;
        extents_[c.address] = static_cast<std::uint32_t>(sig.size());
        learnt(c.address, sig.name);
        // Candidates starting inside it are ruled out.
        const auto first = std::upper_bound(
            by_position_.begin(), by_position_.end(), c.address,
            [&](std::uint32_t a, std::uint32_t o) { return a < cands_[o].address; });
        for (auto it = first;
             it != by_position_.end() && cands_[*it].address - c.address < sig.size(); ++it)
            touch(*it);
        // Its calls name their targets, which rules out other names there.
        for (const RelocatedField& f : sig.fields) {
            if (!sig.is_call(f)) continue;
            const std::uint32_t target = jump_target(c.address + f.offset);
            if (name_at_.emplace(target, f.target).second) {
                learnt(target, f.target);
                called_.push_back({target, f.target, &sig});
            }
            if (address_of_.emplace(f.target, target).second) learnt(target, f.target);
        }
    }

    // Who refers to what: each candidate by its address and name and by its calls' targets
    // and names; and all candidates by address.
    void index_references() {
        dirty_flag_.assign(cands_.size(), false);
        for (std::uint32_t i = 0; i < cands_.size(); ++i) {
            const Candidate& c = cands_[i];
            const Signature& sig = sigs_[c.sig];
            refs_by_address_[c.address].push_back(i);
            refs_by_name_[sig.name].push_back(i);
            for (const RelocatedField& f : sig.fields) {
                if (!sig.is_call(f)) continue;
                refs_by_address_[jump_target(c.address + f.offset)].push_back(i);
                refs_by_name_[f.target].push_back(i);
            }
            by_position_.push_back(i);
        }
        std::sort(by_position_.begin(), by_position_.end(), [&](std::uint32_t a, std::uint32_t b) {
            return cands_[a].address < cands_[b].address;
        });
    }

    void touch(std::uint32_t c) {
        if (dirty_flag_[c]) return;
        dirty_flag_[c] = true;
        dirty_.push_back(c);
    }

    // A name is now known at an address: whoever refers to either looks again.
    void learnt(std::uint32_t address, std::string_view name) {
        if (auto it = refs_by_address_.find(address); it != refs_by_address_.end())
            for (std::uint32_t c : it->second) touch(c);
        if (auto it = refs_by_name_.find(name); it != refs_by_name_.end())
            for (std::uint32_t c : it->second) touch(c);
    }

    // A candidate fell: the others of its address and of its name may be ready now.
    void died(std::uint32_t c) {
        for (std::uint32_t o : by_address_.at(cands_[c].address)) touch(o);
        for (std::uint32_t o : by_name_.at(sigs_[cands_[c].sig].name)) touch(o);
    }

    std::span<const Signature> sigs_;
    std::span<const std::uint8_t> code_;
    std::uint32_t base_;
    const SymbolTable* fixed_;
    std::vector<Candidate> cands_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> by_address_;
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_name_;
    std::vector<std::uint32_t> decided_;
    std::vector<LibraryName> called_;   // names that decided calls gave their targets
    std::vector<std::uint32_t> dirty_;  // to look at in the next round
    std::vector<bool> dirty_flag_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> refs_by_address_;
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> refs_by_name_;
    std::vector<std::uint32_t> by_position_;  // every candidate, by address
    std::set<std::uint32_t> conflicts_;       // ready candidates that contradict each other
    std::unordered_set<std::uint32_t> decided_at_;
    std::unordered_set<std::string_view> decided_names_;
    // Known names of addresses and the other way round: given, decided, or named by a decided
    // function's call.
    std::unordered_map<std::uint32_t, std::string_view> name_at_;
    std::unordered_map<std::string_view, std::uint32_t> address_of_;
    std::map<std::uint32_t, std::uint32_t> extents_;  // start and size of decided functions
};

// The usable signatures as shapes, and the key tables over their first two words.
struct Index {
    std::vector<Shape> shapes;
    std::vector<KeyTable> tables;
};

Index build_index(std::span<const Signature> sigs, const MatchLimits& limits, MatchResult& out) {
    Index index;
    // Which signatures are used, and the hash of each used one, worked out in parts on several
    // threads: the entropy and the hash were a third of matching 10,000 signatures. With the
    // code looked up in parts too (below), the whole run on the bench took 175 instead of
    // 199 ms (medians of 11 interleaved runs on a loaded machine, 2026-12-19).
    enum class Use : std::uint8_t { used, too_short, too_uniform };
    std::vector<Use> use(sigs.size());
    std::vector<std::uint64_t> hashes(sigs.size());
    in_parts(
        sigs.size(), parts_for(sigs.size(), 500),
        [&](std::size_t, std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                const Signature& sig = sigs[i];
                if (sig.size() < std::max<std::size_t>(limits.min_bytes, 8) || sig.size() % 4 != 0)
                    use[i] = Use::too_short;
                else if (signature_entropy(sig) < limits.min_entropy)
                    use[i] = Use::too_uniform;
                else
                    hashes[i] = shape_hash(sig);
            }
        });
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> by_hash;
    by_hash.reserve(sigs.size());
    for (std::size_t i = 0; i < sigs.size(); ++i) {
        const Signature& sig = sigs[i];
        if (use[i] == Use::too_short) {
            ++out.too_short;
            continue;
        }
        if (use[i] == Use::too_uniform) {
            ++out.too_uniform;
            continue;
        }
        ++out.used;
        auto& same = by_hash[hashes[i]];
        const auto twin = std::find_if(same.begin(), same.end(), [&](std::uint32_t s) {
            const Signature& other = *index.shapes[s].sig;
            return other.bytes == sig.bytes && other.mask == sig.mask;
        });
        if (twin != same.end()) {
            index.shapes[*twin].sigs.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        same.push_back(static_cast<std::uint32_t>(index.shapes.size()));
        index.shapes.push_back({&sig, {static_cast<std::uint32_t>(i)}});
    }
    for (std::size_t s = 0; s < index.shapes.size(); ++s) {
        const Shape& shape = index.shapes[s];
        if (shape.sigs.size() > 1) out.twins += shape.sigs.size();
        auto table = std::find_if(index.tables.begin(), index.tables.end(), [&](const KeyTable& t) {
            return t.m0() == shape.mask(0) && t.m1() == shape.mask(1);
        });
        if (table == index.tables.end())
            table = index.tables.insert(index.tables.end(), KeyTable(shape.mask(0), shape.mask(1)));
        table->add(key_of(shape.pattern(0), shape.pattern(1)), static_cast<std::uint32_t>(s));
    }
    for (KeyTable& t : index.tables) t.build();
    return index;
}

bool matches(const Shape& shape, const std::uint8_t* code) {
    const std::size_t words = shape.words();
    for (std::size_t i = 0; i < words; ++i) {
        if ((word_at(code + 4 * i) & shape.mask(i)) != shape.pattern(i)) return false;
    }
    return true;
}

}  // namespace

double signature_entropy(const Signature& sig) {
    std::array<std::uint32_t, 256> counts{};
    std::size_t whole = 0;
    for (std::size_t i = 0; i < sig.size(); ++i) {
        if (sig.mask[i] != 0xFF) continue;
        ++counts[sig.bytes[i]];
        ++whole;
    }
    if (whole == 0) return 0;
    // H = log2(N) - sum(n log2 n) / N, with n log2 n from a table for the usual counts: a
    // log2 per byte value made the entropy a third of building the index of 10,000 signatures.
    static const std::array<double, 1024> N_LOG_N = [] {
        std::array<double, 1024> t{};
        for (std::size_t n = 1; n < t.size(); ++n)
            t[n] = static_cast<double>(n) * std::log2(static_cast<double>(n));
        return t;
    }();
    double sum = 0;
    for (std::uint32_t n : counts) {
        sum += n < N_LOG_N.size() ? N_LOG_N[n]
                                  : static_cast<double>(n) * std::log2(static_cast<double>(n));
    }
    const auto total = static_cast<double>(whole);
    return std::max(0.0, std::log2(total) - sum / total);
}

MatchResult match_signatures(std::span<const Signature> signatures,
                             std::span<const std::uint8_t> code, std::uint32_t base,
                             const SymbolTable* fixed, const MatchLimits& limits) {
    MatchResult out;
    const Index index = build_index(signatures, limits, out);
    Resolver resolver(signatures, code, base, fixed);
    const std::size_t words = code.size() / 4;
    // The code is looked up in parts on several threads, each keeping the shapes found in it by
    // address; the candidates are then added in that order, as one pass would.
    const std::size_t parts = parts_for(words, 1 << 14);
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> found(parts);
    in_parts(words, parts, [&](std::size_t part, std::size_t from, std::size_t to) {
        for (std::size_t w = from; w < to && w + 1 < words; ++w) {
            const std::uint8_t* at = code.data() + 4 * w;
            const std::uint32_t w0 = word_at(at), w1 = word_at(at + 4);
            for (const KeyTable& table : index.tables) {
                table.find(key_of(w0 & table.m0(), w1 & table.m1()), [&](std::uint32_t s) {
                    const Shape& shape = index.shapes[s];
                    if (shape.words() > words - w || !matches(shape, at)) return;
                    found[part].push_back({static_cast<std::uint32_t>(w), s});
                });
            }
        }
    });
    for (const auto& part : found) {
        for (const auto& [w, s] : part) {
            for (std::uint32_t sig : index.shapes[s].sigs)
                resolver.add(sig, base + static_cast<std::uint32_t>(4 * w));
        }
    }
    resolver.resolve();
    resolver.results(out);
    return out;
}

}  // namespace korvelin
