#include "kelvo/hints.h"

namespace kelvo {

std::string_view hint_for(std::string_view message, const filters::settings& opt) {
    // Under -Sc neither message can come: the split takes both shapes.
    const bool split_would_help = message.find("error: not supported format 0.") != std::string_view::npos ||
                                  message.find("error: multiple channels in a track.") != std::string_view::npos;
    if (split_would_help && opt.Sc == 0) {
        return split_hint;
    }
    return {};
}

}  // namespace kelvo
