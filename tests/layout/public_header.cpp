// Built as a front end is: an engine header by its bare name.
#include "decoder.hpp"

int korvelin_layout_public() {
    return static_cast<int>(korvelin::walk(0).mnemonic.size());
}
