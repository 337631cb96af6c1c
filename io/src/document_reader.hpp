// Reads a profile document front to back, once: the splitter hands out its values, the record
// reader turns them into records, and the first fault met is told with its exact place.
#pragma once

#include "byte_source.hpp"

#include <norq_profile_io/profile_file.hpp>

#include <string_view>

namespace norq_profile::io::detail {

norq_package::profile::ProfileReport read_document(DocumentSource& document, std::string_view file_name,
                                                   const LoadOptions& options);

}  // namespace norq_profile::io::detail
