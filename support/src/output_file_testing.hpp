// Hooks for the tests of output_file.cpp; not for the tools.
#pragma once

namespace norq_profile::support::detail {

// When set, OutputFile never uses O_TMPFILE and takes the named-temporary path that systems
// without it take (with the signal handlers that remove it).
void use_named_temporaries_only(bool named_only);

}  // namespace norq_profile::support::detail
