// Reading the binary profile format (".norq"; docs/profile-format.md): frames read front to back
// through a small window, chunks decoded in parallel, tiles handed on in file order.
#pragma once

#include "byte_source.hpp"
#include "profile_sink.hpp"

#include <norq_profile_io/profile_file.hpp>

#include <string_view>

namespace norq_profile::io::detail {

// `input` has been read up to the end of the magic (binary_format.hpp), and no further. Hands every
// tile to `sink`, then finish(), or throws ProfileFormatError naming the file, the byte offset of
// the frame at fault and, where there is one, the record. The tiles handed on before a fault are
// not to be used.
void read_binary(ByteSource& input, std::string_view file_name, const LoadOptions& options, ProfileSink& sink);

}  // namespace norq_profile::io::detail
