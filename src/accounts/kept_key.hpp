#pragma once
// Key files: looking through the folders that may hold them, and copies in the
// keys folder (private, and never over another key).
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace bq::accounts {

// Whether two paths name the same folder, compared component by component
// ("a/b/" and "a/./b" are one folder; no link is followed).
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Every entry of each folder in turn. A folder that cannot be read is passed
// over; one whose listing fails midway ends there.
void for_each_folder_entry(std::span<const std::filesystem::path> folders,
                           const std::function<void(const std::filesystem::path&)>& visit);

// Keeps `bytes` as `name` in the keys folder, which is created when missing and
// made 0700; the file is 0600. A file of that name holding the same bytes is
// the kept copy already; one holding another key stays as it is, and this key
// goes under the first free "{stem}-2{extension}", "-3" ... instead.
[[nodiscard]] Result<std::filesystem::path> keep_key_file(const std::filesystem::path& keys_folder,
                                                          const std::string& name,
                                                          std::string_view bytes);

}  // namespace bq::accounts
