// Built as a front end is: a header of the engine's detail/, which must not be found.
#include "detail/render.hpp"

int korvelin_layout_detail() {
    return static_cast<int>(korvelin::MAX_INSTRUCTION_TEXT);
}
