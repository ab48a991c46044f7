// Signature files and objects: any bytes are read or refused with SignatureFileError, never
// anything else; a Korvelin signature file that reads writes back to the same signatures; the
// signatures read, matched against the same bytes as code, name only addresses of the code.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "object_reader.hpp"
#include "signature_file.hpp"
#include "signature_matcher.hpp"

namespace {

using korvelin::Signature;
using korvelin::SignatureFileError;

std::vector<Signature> read_any(const std::uint8_t* data, std::size_t size, bool& text) {
    const std::span<const std::uint8_t> bytes(data, size);
    text = !korvelin::looks_like_objects(bytes);
    if (!text) return korvelin::read_object_signatures(bytes, "in.a").signatures;
    korvelin::SignatureSet set;
    korvelin::read_signature_file({reinterpret_cast<const char*>(data), size}, "in.sig", set);
    return std::move(set.signatures);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<Signature> sigs;
    bool text = false;
    try {
        sigs = read_any(data, size, text);
    } catch (const SignatureFileError&) {
        return 0;
    }
    for (const Signature& s : sigs) FUZZ_CHECK(s.bytes.size() == s.mask.size());
    const std::string written = korvelin::signature_file_text(sigs);
    korvelin::SignatureSet back;
    korvelin::read_signature_file(written, "back.sig", back);
    // JSON entries come back with their padding and names; objects and text come back whole.
    if (text && std::string_view(reinterpret_cast<const char*>(data), size).starts_with("korv"))
        FUZZ_CHECK(back.signatures == sigs);
    const std::span<const std::uint8_t> code(data, size / 4 * 4);
    const korvelin::MatchResult r =
        korvelin::match_signatures(back.signatures, code, 0x80010000u, nullptr, {8, 0.0});
    for (const korvelin::LibraryName& n : r.names) {
        if (n.by_call) continue;  // a call may land anywhere
        FUZZ_CHECK(n.address - 0x80010000u < code.size());
    }
    return 0;
}
