#include "signature_matcher.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "detail/symbol_index.hpp"
#include "fields.hpp"
#include "signature_file.hpp"
#include "symbols.hpp"
#include "workers.hpp"

namespace korvelin {
namespace {

// Calls f(part, from, to) for `parts` equal parts of [0, n), on the workers. With threads
// started for each call, looking up the bench input took 1.25 instead of 0.89 ms (medians of 30
// interleaved runs).
template <typename F>
void in_parts(std::size_t n, std::size_t parts, F&& f) {
    run_tasks(parts, parts, [&](std::size_t p) { f(p, n * p / parts, n * (p + 1) / parts); });
}

// How many parts of n items, at least `least` each, for in_parts(). With the workers kept,
// 12 parts looked up the bench input in 0.69 instead of 0.87 ms with 8 (medians of 40
// interleaved runs).
constexpr std::size_t MAX_PARTS = 12;
std::size_t parts_for(std::size_t n, std::size_t least) {
    return std::max<std::size_t>(1,
                                 std::min<std::size_t>({machine_threads(), MAX_PARTS, n / least}));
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
    const Signature* sig;              // the first of them, whose bytes and mask are compared
    const SignatureDigest* digest;     // its digest, with the first words the index keys
    std::uint32_t first = 0, end = 0;  // their indexes: Index::members[first, end)
    std::uint32_t pattern(std::size_t word) const { return word_at(sig->bytes.data() + 4 * word); }
    std::uint32_t mask(std::size_t word) const { return word_at(sig->mask.data() + 4 * word); }
    std::size_t words() const { return sig->size() / 4; }
};

std::uint64_t key_of(std::uint32_t w0, std::uint32_t w1) {
    return std::uint64_t{w0} | std::uint64_t{w1} << 32;
}

constexpr std::uint32_t NONE = UINT32_MAX;

// Numbers for keys, each key its own from the first time it is seen, found by the index the
// symbol table finds its names with. The resolver asks its questions of arrays indexed by these
// numbers: asking hash maps of names and addresses each time took 12 of the 21 ms of matching
// 10,000 signatures on the bench input (7,505 candidates with 25,585 calls); by numbers it
// takes 3.5 ms.
template <typename Key, std::uint32_t (*HASH)(Key)>
class Ids {
  public:
    std::uint32_t add(const Key& key) { return add(key, HASH(key)); }
    // With the key's hash worked out already.
    std::uint32_t add(const Key& key, std::uint32_t hash) {
        const std::uint32_t id = find(key, hash);
        if (id != NONE) return id;
        index_.insert(hash, static_cast<std::uint32_t>(keys_.size()));
        keys_.push_back(key);
        return static_cast<std::uint32_t>(keys_.size() - 1);
    }
    std::uint32_t find(const Key& key) const { return find(key, HASH(key)); }
    const Key& key(std::uint32_t id) const { return keys_[id]; }
    std::size_t size() const { return keys_.size(); }

  private:
    std::uint32_t find(const Key& key, std::uint32_t hash) const {
        return index_.find(hash, [&](std::uint32_t id) { return keys_[id] == key; });
    }
    detail::FlatIndex index_;
    std::vector<Key> keys_;
};

using AddressIds = Ids<std::uint32_t, detail::address_hash>;
using NameIds = Ids<std::string_view, detail::name_hash>;

// The items of each id, in the order they were added, in one array.
template <typename T>
class Lists {
  public:
    // From (id, item) pairs in order.
    void build(std::size_t ids, const std::vector<std::pair<std::uint32_t, T>>& pairs) {
        start_.assign(ids + 1, 0);
        for (const auto& p : pairs) ++start_[p.first + 1];
        for (std::size_t i = 0; i < ids; ++i) start_[i + 1] += start_[i];
        items_.resize(pairs.size());
        std::vector<std::uint32_t> next(start_.begin(), start_.end() - 1);
        for (const auto& [id, c] : pairs) items_[next[id]++] = c;
    }
    std::span<const T> of(std::uint32_t id) const {
        return {items_.data() + start_[id], items_.data() + start_[id + 1]};
    }

  private:
    std::vector<std::uint32_t> start_;
    std::vector<T> items_;
};

// The shapes whose first two words, masked as theirs are, give one key. Every shape of a table
// has the same masks of its first two words, so one lookup per word of the code finds them.
class KeyTable {
  public:
    // A shape of the table, with its third and fourth words as they are compared: most shapes
    // found by their key differ from the code there, which is then told without a look at the
    // signature's own bytes, which are seldom in the cache. Of the 154,836 shapes found by key
    // in the bench input, 11,836 are equal in those two words; looking up the input took 2.2
    // instead of 2.5 ms (medians of 25 interleaved runs).
    struct Entry {
        static constexpr std::size_t COMPARED = 4;  // words compared by the key and may_match()
        std::uint64_t key = 0;
        std::uint32_t shape = 0;
        std::uint32_t words = 0;                         // the shape's
        std::array<std::uint32_t, 2> pattern{}, mask{};  // 0 past the shape's end
        bool may_match(const std::uint8_t* code) const {
            for (std::size_t i = 0; i < 2 && i + 2 < words; ++i)
                if ((word_at(code + 4 * (i + 2)) & mask[i]) != pattern[i]) return false;
            return true;
        }
    };

    KeyTable(std::uint32_t m0, std::uint32_t m1) : m0_(m0), m1_(m1) {}

    std::uint32_t m0() const { return m0_; }
    std::uint32_t m1() const { return m1_; }
    void add(const Entry& entry) { added_.emplace_back(keys_.add(entry.key), entry); }

    // The entries of each key side by side, in the order they were added (that of their
    // shapes): sorting them took 0.41 ms for the 4 tables of the bench's signatures, counting
    // them by key 0.22 ms (medians of 25 interleaved runs).
    void build() {
        by_key_.build(keys_.size(), added_);
        added_ = {};
    }

    // Calls f with each entry of the key.
    template <typename F>
    void find(std::uint64_t key, F&& f) const {
        const std::uint32_t k = keys_.find(key);
        if (k == NONE) return;
        for (const Entry& e : by_key_.of(k)) f(e);
    }

  private:
    static std::uint32_t hash_of(std::uint64_t key) { return static_cast<std::uint32_t>(mix(key)); }

    std::uint32_t m0_, m1_;
    Ids<std::uint64_t, hash_of> keys_;                    // numbers for the keys
    std::vector<std::pair<std::uint32_t, Entry>> added_;  // by key number, until build()
    Lists<Entry> by_key_;
};

// Values by id that are all forgotten at once, by a new generation.
class Scratch {
  public:
    void resize(std::size_t n) { generation_.assign(n, 0), value_.assign(n, 0); }
    void clear() { ++now_; }
    // Sets the value of id unless it has one; returns the one it has, or NONE.
    std::uint32_t emplace(std::uint32_t id, std::uint32_t value) {
        if (generation_[id] == now_) return value_[id];
        generation_[id] = now_;
        value_[id] = value;
        return NONE;
    }
    std::uint32_t find(std::uint32_t id) const {
        return generation_[id] == now_ ? value_[id] : NONE;
    }

  private:
    std::vector<std::uint32_t> generation_, value_;
    std::uint32_t now_ = 1;
};

// A call of a candidate: where it lands, by id, and the name it calls, by id.
struct Call {
    std::uint32_t place = 0;
    std::uint32_t name = 0;
    std::uint32_t target = 0;
    std::uint32_t caller = 0;  // the candidate
};

struct Candidate {
    std::uint32_t sig = 0;
    std::uint32_t address = 0;
    std::uint32_t place = 0;  // the id of the address
    std::uint32_t name = 0;   // the id of the signature's name
    std::uint32_t calls = 0, calls_end = 0;
    bool alive = true;
};

// Decides among the candidates by the rules of match_signatures. Addresses (of candidates and
// of their calls' targets) and names (of candidates, of what they call, and given names there)
// are known by number.
class Resolver {
  public:
    Resolver(std::span<const Signature> sigs, std::span<const SignatureDigest> digests,
             std::span<const std::uint8_t> code, std::uint32_t base, const SymbolTable* fixed)
        : sigs_(sigs), digests_(digests), code_(code), base_(base), fixed_(fixed) {}

    void add(std::uint32_t sig, std::uint32_t address) { cands_.push_back({sig, address}); }

    // Rounds of ruling out and deciding until nothing changes. Each round looks only at the
    // candidates that something learnt in the round before concerns: looking at all of them
    // each round took 20 of the 50 ms of matching 10,000 signatures on the bench input.
    void resolve() {
        number_everything();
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
                const std::uint32_t place = places_.find(at);
                const std::uint32_t named = place == NONE ? NONE : name_at_[place];
                const std::uint32_t name = names_.find(l.name);
                const bool where = name != NONE && address_known_[name];
                if ((named == NONE || names_.key(named) == l.name) &&
                    (!where || address_of_[name] == at) && !(named != NONE && where))
                    out.names.push_back({at, l.name, &sig});
            }
        }
        // The targets of decided calls that no match names: the call says what is there.
        for (const Called& n : called_) {
            if (!decided_at_[n.place] && address_of_[n.name] == places_.key(n.place) &&
                !given_at_[n.place])
                out.names.push_back({places_.key(n.place), names_.key(n.name), n.sig, true});
        }
        std::sort(out.names.begin(), out.names.end(),
                  [](const LibraryName& a, const LibraryName& b) { return a.address < b.address; });
        for (std::uint32_t place : by_position_) {
            AmbiguousPlace amb{places_.key(place), {}};
            std::vector<std::uint32_t> names;
            for (std::uint32_t c : at_place_.of(place)) {
                if (!cands_[c].alive) continue;
                amb.candidates.push_back(&sigs_[cands_[c].sig]);
                names.push_back(cands_[c].name);
            }
            std::sort(names.begin(), names.end());
            if (std::unique(names.begin(), names.end()) - names.begin() > 1)
                out.ambiguous_places.push_back(std::move(amb));
        }
        for (std::uint32_t c : conflicts_) {
            if (cands_[c].alive && !decided_at_[cands_[c].place])
                out.contradicted.push_back({cands_[c].address, {&sigs_[cands_[c].sig]}});
        }
        std::sort(
            out.contradicted.begin(), out.contradicted.end(),
            [](const AmbiguousPlace& a, const AmbiguousPlace& b) { return a.address < b.address; });
        for (std::uint32_t name = 0; name < names_.size(); ++name) {
            if (decided_name_[name]) continue;
            AmbiguousSignature amb{nullptr, {}};
            for (std::uint32_t c : named_.of(name)) {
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
    // A name that a decided call gave its target.
    struct Called {
        std::uint32_t place, name;
        const Signature* sig;
    };

    // Where the jump of the word at `address` lands.
    std::uint32_t jump_target(std::uint32_t address) const {
        const std::uint32_t word = word_at(code_.data() + (address - base_));
        return ((address + 4) & 0xF0000000u) | (word & 0x03FFFFFFu) << 2;
    }

    // Numbers for the candidates' addresses and names and for their calls, and the
    // candidates' addresses by position.
    void number_everything() {
        std::size_t calls = 0;
        for (Candidate& c : cands_) {
            c.place = places_.add(c.address);
            c.name = names_.add(sigs_[c.sig].name, digests_[c.sig].name_hash);
            calls += digests_[c.sig].calls.size();
        }
        calls_.reserve(calls);  // grown call by call, numbering took 1.26 instead of 1.13 ms
        // The fields of the calls of the candidate AHEAD places on are asked for first, so that
        // their cache misses overlap: numbering took 1.4 instead of 1.7 ms on the bench input
        // (medians of 25 interleaved runs).
        constexpr std::size_t AHEAD = 8;
        for (Candidate& c : cands_) {
            if (const std::size_t i = static_cast<std::size_t>(&c - cands_.data());
                i + AHEAD < cands_.size()) {
                const std::uint32_t next = cands_[i + AHEAD].sig;
                for (const auto& call : digests_[next].calls)
                    __builtin_prefetch(&sigs_[next].fields[call.first]);
            }
            const Signature& sig = sigs_[c.sig];
            c.calls = static_cast<std::uint32_t>(calls_.size());
            for (const auto& [field, hash] : digests_[c.sig].calls) {
                const RelocatedField& f = sig.fields[field];
                const std::uint32_t target = jump_target(c.address + f.offset);
                calls_.push_back({places_.add(target), names_.add(f.target, hash), target,
                                  static_cast<std::uint32_t>(&c - cands_.data())});
            }
            c.calls_end = static_cast<std::uint32_t>(calls_.size());
        }
        called_names_ = names_.size();  // the names whose given addresses are learnt
        position_of_.assign(places_.size(), NONE);
        for (const Candidate& c : cands_) {
            if (position_of_[c.place] != NONE) continue;
            position_of_[c.place] = 0;
            by_position_.push_back(c.place);
        }
        std::sort(by_position_.begin(), by_position_.end(), [&](std::uint32_t a, std::uint32_t b) {
            return places_.key(a) < places_.key(b);
        });
        for (std::uint32_t p = 0; p < by_position_.size(); ++p) position_of_[by_position_[p]] = p;
        decided_starts_.assign((by_position_.size() + 63) / 64, 0);
        to_look_at_.assign(decided_starts_.size(), 0);
        extent_.assign(by_position_.size(), 0);
    }

    // What is known before any decision: the given names of every address and name that a
    // candidate or a call refers to. Decisions and their calls add to the same arrays (they
    // never disagree with them), so that each question is one look.
    void learn_given_names() {
        name_at_.assign(places_.size(), NONE);
        given_at_.assign(places_.size(), false);
        if (fixed_) {
            for (std::uint32_t place = 0; place < places_.size(); ++place) {
                if (const korvelin::Symbol* s = fixed_->find(places_.key(place))) {
                    name_at_[place] = names_.add(s->name);
                    given_at_[place] = true;
                }
            }
        }
        address_of_.assign(names_.size(), 0);
        address_known_.assign(names_.size(), false);
        decided_name_.assign(names_.size(), false);
        decided_at_.assign(places_.size(), false);
        if (!fixed_) return;
        for (std::uint32_t name = 0; name < called_names_; ++name) {
            if (const std::uint32_t* a = fixed_->address_of(names_.key(name))) {
                address_of_[name] = *a;
                address_known_[name] = true;
            }
        }
    }

    // Whether the position is inside the decided function that starts last before it.
    bool inside_decided(std::uint32_t position) const {
        std::size_t word = position / 64;
        std::uint64_t bits = decided_starts_[word] & (~std::uint64_t{0} >> (63 - position % 64));
        while (bits == 0) {
            if (word == 0) return false;
            bits = decided_starts_[--word];
        }
        const std::size_t start = word * 64 + 63 - static_cast<std::size_t>(std::countl_zero(bits));
        return start != position &&
               places_.key(by_position_[position]) - places_.key(by_position_[start]) <
                   extent_[start];
    }

    // Whether a name at a place contradicts what is known of either.
    bool known_otherwise(std::uint32_t place, std::uint32_t name, std::uint32_t address) const {
        return (name_at_[place] != NONE && name_at_[place] != name) ||
               (address_known_[name] && address_of_[name] != address);
    }

    bool consistent(const Candidate& c) const {
        if (known_otherwise(c.place, c.name, c.address)) return false;
        if (inside_decided(position_of_[c.place])) return false;
        for (std::uint32_t k = c.calls; k < c.calls_end; ++k)
            if (known_otherwise(calls_[k].place, calls_[k].name, calls_[k].target)) return false;
        return true;
    }

    // The candidate of an address when it is the only name left there and its name is left
    // nowhere else, and it agrees with what is known.
    std::optional<std::uint32_t> ready(std::uint32_t place) const {
        std::optional<std::uint32_t> only;
        for (std::uint32_t c : at_place_.of(place)) {
            if (!cands_[c].alive) continue;
            if (!only) {
                only = c;
            } else if (cands_[c].name != cands_[*only].name) {
                return std::nullopt;
            } else if (sigs_[cands_[c].sig].size() > sigs_[cands_[*only].sig].size()) {
                only = c;  // one name twice (two libraries): the longer match
            }
        }
        if (!only) return std::nullopt;
        const Candidate& c = cands_[*only];
        for (std::uint32_t o : named_.of(c.name))
            if (cands_[o].alive && cands_[o].address != c.address) return std::nullopt;
        if (decided_at_[c.place] || !consistent(c)) return std::nullopt;
        return only;
    }

    // Of the candidates ready in one pass, those that a call of another ready one contradicts
    // (it names their address otherwise, or their name elsewhere), on both sides: which of the
    // two is wrong is not known. One that starts inside another waits for the next pass.
    std::vector<bool> contradicted(const std::vector<std::uint32_t>& batch) {
        std::vector<bool> out(batch.size(), false);
        batch_at_.clear();
        batch_named_.clear();
        called_by_.clear();
        for (std::uint32_t i = 0; i < batch.size(); ++i) {
            batch_at_.emplace(cands_[batch[i]].place, i);
            batch_named_.emplace(cands_[batch[i]].name, i);
            if (i > 0) {
                const Candidate& prev = cands_[batch[i - 1]];
                if (cands_[batch[i]].address - prev.address < sigs_[prev.sig].size()) out[i] = true;
            }
        }
        for (std::uint32_t i = 0; i < batch.size(); ++i) {
            const Candidate& c = cands_[batch[i]];
            for (std::uint32_t k = c.calls; k < c.calls_end; ++k) {
                const Call& call = calls_[k];
                const auto mark = [&](std::uint32_t other) { out[i] = out[other] = true; };
                if (const std::uint32_t o = batch_at_.find(call.place);
                    o != NONE && cands_[batch[o]].name != call.name)
                    mark(o);
                if (const std::uint32_t o = batch_named_.find(call.name);
                    o != NONE && cands_[batch[o]].address != call.target)
                    mark(o);
                // The first call of each target in the batch, and its name.
                if (const std::uint32_t o = called_by_.emplace(call.place, k);
                    o != NONE && calls_[o].name != call.name)
                    mark(batch_at_.find(cands_[calls_[o].caller].place));
            }
        }
        return out;
    }

    bool decide(const std::vector<std::uint32_t>& work) {
        // The positions of the work in order, by a bit each: sorted, the rounds on the bench
        // input took 1.15 instead of 0.83 ms (medians of 40 interleaved runs).
        for (std::uint32_t c : work) {
            const std::uint32_t p = position_of_[cands_[c].place];
            to_look_at_[p / 64] |= std::uint64_t{1} << p % 64;
        }
        std::vector<std::uint32_t> batch;  // by address, as positions are
        for (std::size_t w = 0; w < to_look_at_.size(); ++w) {
            for (std::uint64_t bits = std::exchange(to_look_at_[w], 0); bits != 0;
                 bits &= bits - 1) {
                const std::size_t p = 64 * w + static_cast<std::size_t>(std::countr_zero(bits));
                if (const auto c = ready(by_position_[p])) batch.push_back(*c);
            }
        }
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
        decided_at_[c.place] = true;
        decided_name_[c.name] = true;
        name_at_[c.place] = c.name;
        address_of_[c.name] = c.address;
        address_known_[c.name] = true;
        const std::uint32_t position = position_of_[c.place];
        decided_starts_[position / 64] |= std::uint64_t{1} << position % 64;
        extent_[position] = static_cast<std::uint32_t>(sig.size());
        learnt(c.place, c.name);
        // Candidates starting inside it are ruled out.
        for (std::uint32_t p = position + 1;
             p < by_position_.size() && places_.key(by_position_[p]) - c.address < sig.size(); ++p)
            for (std::uint32_t o : at_place_.of(by_position_[p])) touch(o);
        // Its calls name their targets, which rules out other names there.
        for (std::uint32_t k = c.calls; k < c.calls_end; ++k) {
            const Call& call = calls_[k];
            if (name_at_[call.place] == NONE) {
                name_at_[call.place] = call.name;
                learnt(call.place, call.name);
                called_.push_back({call.place, call.name, &sig});
            }
            if (!address_known_[call.name]) {
                address_of_[call.name] = call.target;
                address_known_[call.name] = true;
                learnt(call.place, call.name);
            }
        }
    }

    // Who refers to what: each candidate by its address and name and by its calls' targets
    // and names; and the candidates of each address and of each name.
    void index_references() {
        dirty_flag_.assign(cands_.size(), false);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> by_place, by_name;
        // Room for their second use below, at once: indexing took 0.46 instead of 0.61 ms.
        by_place.reserve(cands_.size() + calls_.size());
        by_name.reserve(cands_.size() + calls_.size());
        for (std::uint32_t i = 0; i < cands_.size(); ++i) {
            by_place.emplace_back(cands_[i].place, i);
            by_name.emplace_back(cands_[i].name, i);
        }
        at_place_.build(places_.size(), by_place);
        named_.build(names_.size(), by_name);
        by_place.clear();
        by_name.clear();
        for (std::uint32_t i = 0; i < cands_.size(); ++i) {
            const Candidate& c = cands_[i];
            by_place.emplace_back(c.place, i);
            by_name.emplace_back(c.name, i);
            for (std::uint32_t k = c.calls; k < c.calls_end; ++k) {
                by_place.emplace_back(calls_[k].place, i);
                by_name.emplace_back(calls_[k].name, i);
            }
        }
        refs_at_.build(places_.size(), by_place);
        refs_named_.build(names_.size(), by_name);
        batch_at_.resize(places_.size());
        called_by_.resize(places_.size());
        batch_named_.resize(names_.size());
    }

    void touch(std::uint32_t c) {
        if (dirty_flag_[c]) return;
        dirty_flag_[c] = true;
        dirty_.push_back(c);
    }

    // A name is now known at an address: whoever refers to either looks again.
    void learnt(std::uint32_t place, std::uint32_t name) {
        for (std::uint32_t c : refs_at_.of(place)) touch(c);
        for (std::uint32_t c : refs_named_.of(name)) touch(c);
    }

    // A candidate fell: the others of its address and of its name may be ready now.
    void died(std::uint32_t c) {
        for (std::uint32_t o : at_place_.of(cands_[c].place)) touch(o);
        for (std::uint32_t o : named_.of(cands_[c].name)) touch(o);
    }

    std::span<const Signature> sigs_;
    std::span<const SignatureDigest> digests_;
    std::span<const std::uint8_t> code_;
    std::uint32_t base_;
    const SymbolTable* fixed_;
    std::vector<Candidate> cands_;
    std::vector<Call> calls_;  // of each candidate in turn
    AddressIds places_;
    NameIds names_;
    std::uint32_t called_names_ = 0;         // names of candidates and calls: ids below this
    Lists<std::uint32_t> at_place_, named_;  // the candidates of each address and of each name
    Lists<std::uint32_t> refs_at_,
        refs_named_;                          // the candidates that refer to each address and name
    std::vector<std::uint32_t> by_position_;  // the candidates' addresses, by address
    std::vector<std::uint32_t> position_of_;  // of each address, or NONE
    std::vector<std::uint64_t> decided_starts_;  // a bit for each position a decided one starts
    std::vector<std::uint64_t> to_look_at_;      // a bit for each position decide() looks at
    std::vector<std::uint32_t> extent_;          // of each decided one, by position
    std::vector<std::uint32_t> decided_;
    std::vector<Called> called_;
    std::vector<std::uint32_t> dirty_;  // to look at in the next round
    std::vector<bool> dirty_flag_;
    std::set<std::uint32_t> conflicts_;  // ready candidates that contradict each other
    std::vector<bool> decided_at_, decided_name_, given_at_;
    // Known names of addresses and the other way round: given, decided, or named by a decided
    // function's call.
    std::vector<std::uint32_t> name_at_;  // NONE where none is known
    std::vector<std::uint32_t> address_of_;
    std::vector<bool> address_known_;
    Scratch batch_at_, batch_named_, called_by_;  // for contradicted()
};

// The usable signatures as shapes, and the key tables over their first two words.
struct Index {
    std::vector<Shape> shapes;
    std::vector<std::uint32_t> members;  // the signatures of each shape in turn
    std::vector<KeyTable> tables;
    // A bit for each key of a shape's first two words, masked as every table masks them: most
    // places of the code have none and are passed over with one look instead of one a table.
    // Looking up the bench input (0.5 million words, 4 tables) took 1.2 instead of 2.7 ms. At
    // 128 bits a key, about one place in 128 without a key goes on to the tables.
    std::uint32_t common0 = ~0u, common1 = ~0u;
    detail::PresenceBits<128> filter;

    static std::uint32_t filter_hash(std::uint64_t key) {
        return static_cast<std::uint32_t>(mix(key) >> 32);
    }
    bool may_start(std::uint32_t w0, std::uint32_t w1) const {
        return filter.may_hold(filter_hash(key_of(w0 & common0, w1 & common1)));
    }
    std::span<const std::uint32_t> sigs_of(const Shape& shape) const {
        return {members.data() + shape.first, members.data() + shape.end};
    }
};

enum class Use : std::uint8_t { used, too_short, too_uniform };

// The shape of each used signature: the index of the first signature equal to it once masked.
// The firsts are found by their hashes in a FlatIndex, in order: against a hash map of lists,
// sorting by hash had taken finding the twins of 10,000 signatures from 1.2 to 0.7 ms; this
// takes 0.35 ms (medians of 25 interleaved runs). Twins have equal hashes, so the signatures
// are looked at in groups by their hashes, a group a task, each in order as one pass would:
// 0.29 instead of 0.43 ms (medians of 40 interleaved runs).
std::vector<std::uint32_t> first_twins(std::span<const Signature> sigs, const std::vector<Use>& use,
                                       const std::vector<std::uint64_t>& hashes) {
    std::vector<std::uint32_t> first(sigs.size(), NONE);
    const std::size_t groups = parts_for(sigs.size(), 1024);
    run_tasks(groups, groups, [&](std::size_t group) {
        detail::FlatIndex firsts;
        firsts.reserve(sigs.size() / groups + 1);
        for (std::uint32_t i = 0; i < sigs.size(); ++i) {
            if (use[i] != Use::used || (hashes[i] >> 40) % groups != group) continue;
            const auto hash = static_cast<std::uint32_t>(hashes[i] ^ hashes[i] >> 32);
            const std::uint32_t twin = firsts.find(hash, [&](std::uint32_t f) {
                return hashes[f] == hashes[i] && sigs[f].bytes == sigs[i].bytes &&
                       sigs[f].mask == sigs[i].mask;
            });
            if (twin != detail::FlatIndex::NONE) {
                first[i] = twin;
            } else {
                first[i] = i;
                firsts.insert(hash, i);
            }
        }
    });
    return first;
}

// The digest of each signature, worked out in parts on several threads: they were a third of
// matching 10,000 signatures. With the code looked up in parts too (below), the whole run on
// the bench took 175 instead of 199 ms (medians of 11 interleaved runs on a loaded machine,
// 2026-12-19).
std::vector<SignatureDigest> digests_of(std::span<const Signature> sigs) {
    std::vector<SignatureDigest> out(sigs.size());
    in_parts(sigs.size(), parts_for(sigs.size(), 500),
             [&](std::size_t, std::size_t from, std::size_t to) {
                 for (std::size_t i = from; i < to; ++i) out[i] = digest_of(sigs[i]);
             });
    return out;
}

Index build_index(std::span<const Signature> sigs, std::span<const SignatureDigest> digests,
                  const MatchLimits& limits, MatchResult& out) {
    Index index;
    std::vector<Use> use(sigs.size());
    std::vector<std::uint64_t> hashes(sigs.size());
    for (std::size_t i = 0; i < sigs.size(); ++i) {
        const Signature& sig = sigs[i];
        if (sig.size() < std::max<std::size_t>(limits.min_bytes, 8) || sig.size() % 4 != 0)
            use[i] = Use::too_short;
        else if (digests[i].entropy < limits.min_entropy)
            use[i] = Use::too_uniform;
        else
            hashes[i] = digests[i].hash;
    }
    for (Use u : use) {
        out.too_short += u == Use::too_short;
        out.too_uniform += u == Use::too_uniform;
        out.used += u == Use::used;
    }
    // Shapes in the order of their first signatures, each with its signatures in order.
    const std::vector<std::uint32_t> first = first_twins(sigs, use, hashes);
    std::vector<std::uint32_t> shape_of(sigs.size(), NONE);
    for (std::uint32_t i = 0; i < sigs.size(); ++i) {
        if (first[i] != i) continue;
        shape_of[i] = static_cast<std::uint32_t>(index.shapes.size());
        index.shapes.push_back({&sigs[i], &digests[i]});
    }
    for (std::uint32_t i = 0; i < sigs.size(); ++i)
        if (first[i] != NONE) ++index.shapes[shape_of[first[i]]].end;
    std::uint32_t at = 0;
    for (Shape& shape : index.shapes) {
        shape.first = at;
        at += std::exchange(shape.end, shape.first);
    }
    index.members.resize(at);
    for (std::uint32_t i = 0; i < sigs.size(); ++i)
        if (first[i] != NONE) index.members[index.shapes[shape_of[first[i]]].end++] = i;
    // The first words of each shape from the digest of its first signature: read from the
    // signatures' own bytes, each a cache miss, they took this loop and the filter's 0.66
    // instead of 0.50 ms (medians of 40 interleaved runs).
    for (std::size_t s = 0; s < index.shapes.size(); ++s) {
        const Shape& shape = index.shapes[s];
        const auto& pattern = shape.digest->head;
        const auto& mask = shape.digest->head_mask;
        if (shape.end - shape.first > 1) out.twins += shape.end - shape.first;
        auto table = std::find_if(index.tables.begin(), index.tables.end(), [&](const KeyTable& t) {
            return t.m0() == mask[0] && t.m1() == mask[1];
        });
        if (table == index.tables.end())
            table = index.tables.insert(index.tables.end(), KeyTable(mask[0], mask[1]));
        KeyTable::Entry entry{.key = key_of(pattern[0], pattern[1]),
                              .shape = static_cast<std::uint32_t>(s),
                              .words = static_cast<std::uint32_t>(shape.words())};
        for (std::size_t i = 0; i < 2 && i + 2 < shape.words(); ++i) {
            entry.pattern[i] = pattern[i + 2];
            entry.mask[i] = mask[i + 2];
        }
        table->add(entry);
        index.common0 &= mask[0];
        index.common1 &= mask[1];
    }
    for (KeyTable& t : index.tables) t.build();
    index.filter.reset(index.shapes.size());
    for (const Shape& shape : index.shapes) {
        index.filter.add(Index::filter_hash(
            key_of(shape.digest->head[0] & index.common0, shape.digest->head[1] & index.common1)));
    }
    return index;
}

// Whether the code matches the shape from its word `from` on.
bool matches(const Shape& shape, const std::uint8_t* code, std::size_t from) {
    const std::size_t words = shape.words();
    for (std::size_t i = from; i < words; ++i) {
        if ((word_at(code + 4 * i) & shape.mask(i)) != shape.pattern(i)) return false;
    }
    return true;
}

}  // namespace

MatchResult match_signatures(std::span<const Signature> signatures,
                             std::span<const std::uint8_t> code, std::uint32_t base,
                             const SymbolTable* fixed, const MatchLimits& limits,
                             std::span<const SignatureDigest> digests) {
    std::vector<SignatureDigest> own;
    if (digests.size() != signatures.size()) {
        own = digests_of(signatures);
        digests = own;
    }
    MatchResult out;
    const Index index = build_index(signatures, digests, limits, out);
    Resolver resolver(signatures, digests, code, base, fixed);
    const std::size_t words = code.size() / 4;
    // The code is looked up in parts on several threads, each keeping the shapes found in it by
    // address; the candidates are then added in that order, as one pass would.
    const std::size_t parts = parts_for(words, 1 << 14);
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> found(parts);
    in_parts(words, parts, [&](std::size_t part, std::size_t from, std::size_t to) {
        for (std::size_t w = from; w < to && w + 1 < words; ++w) {
            const std::uint8_t* at = code.data() + 4 * w;
            const std::uint32_t w0 = word_at(at), w1 = word_at(at + 4);
            if (!index.may_start(w0, w1)) continue;
            for (const KeyTable& table : index.tables) {
                table.find(key_of(w0 & table.m0(), w1 & table.m1()), [&](const KeyTable::Entry& e) {
                    if (e.words > words - w || !e.may_match(at) ||
                        !matches(index.shapes[e.shape], at, KeyTable::Entry::COMPARED))
                        return;
                    found[part].push_back({static_cast<std::uint32_t>(w), e.shape});
                });
            }
        }
    });
    for (const auto& part : found) {
        for (const auto& [w, s] : part) {
            for (std::uint32_t sig : index.sigs_of(index.shapes[s]))
                resolver.add(sig, base + static_cast<std::uint32_t>(4 * w));
        }
    }
    resolver.resolve();
    resolver.results(out);
    return out;
}

MatchResult match_signatures(const SignatureSet& set, std::span<const std::uint8_t> code,
                             std::uint32_t base, const SymbolTable* fixed,
                             const MatchLimits& limits) {
    return match_signatures(set.signatures, code, base, fixed, limits, set.digests);
}

}  // namespace korvelin
