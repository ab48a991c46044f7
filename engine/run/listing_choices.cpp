/*
 * Turns a set of listing choices into the settings of one run: the style picks a base form, the
 * label choice is applied to that form, and the optional extras are then added to the same
 * settings object.
 */
#include "listing_choices.hpp"

#include "asm_form.hpp"
#include "data_refs.hpp"
#include "find_structure.hpp"
#include "ps1_settings.hpp"

namespace korvelin {

ListingForm form_of(ListingStyle style) {
    switch (style) {
        case ListingStyle::psig:
            return PSIG_FORM;
        case ListingStyle::words:
            return WORDS_FORM;
        case ListingStyle::assembler:
            return gas::FORM;
        case ListingStyle::plain:
            break;
    }
    // Reached by plain through its break, and also by a value that matches no enumerator, so the
    // function returns a form for any input.
    return PLAIN_FORM;
}

RunSettings run_settings(const ListingChoices& choices) {
    RunSettings settings;
    settings.form = with_labels(form_of(choices.style), choices.labels);
    settings.input_path = choices.input_path;
    settings.date = choices.date;
    // The assembler form spells the coprocessors its own way, the PS1 names in comments.
    if (choices.style == ListingStyle::assembler) {
        gas::use_assembler(settings, choices.cop_names);
    } else if (choices.cop_names) {
        use_cop_names(settings);
    }
    if (choices.bios_calls) use_bios_calls(settings);
    if (choices.data_refs) settings.annotators.emplace_back(add_data_ref_comments);
    settings.symbols = choices.symbols;
    // The gp choice is read only here, together with analyze: without analyze, settings.analysis
    // keeps its default and gp has no effect.
    if (choices.analyze) settings.analysis = {.find = analysis::find_structure, .gp = choices.gp};
    return settings;
}

}  // namespace korvelin
