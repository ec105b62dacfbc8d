// A file that ends the run with a fatal error, checked the same way on every
// kind of run.
#pragma once

#include <string>

#include "support/smf_builder.h"

namespace kt {

struct fatal_case {
    std::string name;
    bytes input;
    std::string out;  // standard output, exactly
};

// A fatal error leaves nothing behind but the input, byte for byte: no
// output, no temporary file, no backup; the same whether the output is
// named, the run takes two passes, or the input is to be replaced.
void expect_fatal(const fatal_case& c);

}  // namespace kt
