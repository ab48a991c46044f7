// CHD header, hunk map and metadata reader: any bytes either open as a CD image or are refused
// with a DiscError naming the file; an opened image reads its sectors, or refuses them with a
// DiscError naming the hunk, never anything else. Inputs with the CHD tag in front reach the map
// and metadata.

#include <cstdint>
#include <cstring>
#include <vector>

#include "chd.hpp"
#include "fuzz_support.hpp"

namespace {

void check(std::vector<std::uint8_t> bytes) {
    using namespace korvelin::disc;
    try {
        const auto image = open_chd(memory_bytes(std::move(bytes)), "fuzz.chd");
        FUZZ_CHECK(!image->tracks().empty());
        for (std::size_t t = 0; t < image->tracks().size() && t < 4; ++t) {
            const TrackInfo& info = image->tracks()[t];
            // A few sectors from the start and the end of the track.
            std::vector<std::uint8_t> out(std::size_t{info.sector_size} * 2);
            for (const std::uint32_t first :
                 {0u, info.sector_count > 2 ? info.sector_count - 2 : 0u}) {
                if (info.sector_count < 2) break;
                try {
                    image->read(t, first, 2, out);
                } catch (const DiscError& e) {
                    FUZZ_CHECK(std::strncmp(e.what(), "hunk ", 5) == 0);
                }
            }
        }
    } catch (const DiscError& e) {
        FUZZ_CHECK(std::strncmp(e.what(), "'fuzz.chd': ", 12) == 0);
    }
}

}  // namespace

// The first byte chooses whether the tag and version are put in front of the rest.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvelin::fuzz::InputReader in(data, size);
    const bool add_tag = (in.u8() & 1) != 0;
    const auto rest = in.rest();
    std::vector<std::uint8_t> bytes;
    if (add_tag) bytes.assign({'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D', 0, 0, 0, 124, 0, 0, 0, 5});
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    check(std::move(bytes));
    return 0;
}
