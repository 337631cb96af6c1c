// Reads a profile document front to back, once: the splitter hands out its values, the record
// reader turns them into records, and the first fault met is told with its exact place.
#pragma once

#include "byte_source.hpp"
#include "profile_sink.hpp"

#include <norq_profile_io/profile_file.hpp>

#include <string_view>

namespace norq_profile::io::detail {

// Hands the tiles to `sink` as they are read, in order, and its header fields once the whole
// document has proved sound. Tiles are read on `options.jobs` threads when the document is large.
void read_document(DocumentSource& document, std::string_view file_name, const LoadOptions& options,
                   ProfileSink& sink);

// The whole profile.
norq_package::profile::ProfileReport read_document(DocumentSource& document, std::string_view file_name,
                                                   const LoadOptions& options);

}  // namespace norq_profile::io::detail
