#include "steps/app_icon.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/atomic_file.hpp"
#include "platform/dialogs.hpp"

namespace bq::steps {

namespace fs = std::filesystem;

namespace {

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// The answer of one open-file dialog; blocks the calling (pool) thread only.
std::vector<fs::path> ask_for_logo() {
  platform::DialogRequest request;
  request.kind = platform::DialogRequest::Kind::open_file;
  request.title = "Choose App Logo";
  request.filters = {{"Images", {"png", "jpg", "jpeg"}}};
  return platform::wait_for_dialog(request);
}

}  // namespace

fs::path copy_logo_into_assets(const fs::path& project, const fs::path& picked,
                               const std::optional<fs::path>& current_logo) {
  auto name = picked.filename();
  if (name.empty()) return picked;
  auto assets = project / "assets";
  std::error_code ec;
  fs::create_directories(assets, ec);  // a failure shows as a failed copy below

  auto destination = assets / name;
  if (same_file(picked, destination)) return destination;
  auto bytes = core::read_file(picked);
  if (!bytes) return picked;
  auto stem = name.stem().native();
  auto extension = name.extension().native();
  // Choosing again must not pile up copies: a file that holds these bytes is used
  // as it is, and the project's own current icon may be replaced; any other file
  // of the user's is left alone.
  for (int n = 2; fs::exists(destination, ec) || fs::is_symlink(destination, ec); ++n) {
    if (!fs::is_symlink(destination, ec) && fs::is_regular_file(destination, ec)) {
      if (auto there = core::read_file(destination); there && *there == *bytes) return destination;
      if (current_logo && same_file(*current_logo, destination)) {
        if (core::write_file_atomically(destination, *bytes)) return destination;
        return picked;
      }
    }
    destination = assets / fmt::format("{}-{}{}", stem, n, extension);
  }

  // copy_options::none never replaces a file that appeared in the meantime.
  if (!fs::copy_file(picked, destination, fs::copy_options::none, ec) || ec) return picked;
  return destination;
}

ui::Task<void> choose_app_logo(ProjectRecord record) {
  auto ask = [] { return ask_for_logo(); };
  auto answer = co_await ui::run_blocking(ask);
  if (!answer || answer->empty()) co_return;
  auto picked = answer->front();
  std::optional<fs::path> current;
  if (const auto& logo = record.state.peek().logo_path; logo && !logo->empty()) current = *logo;
  auto copy = [project = record.folder, picked, current] {
    return copy_logo_into_assets(project, picked, current);
  };
  auto copied = co_await ui::run_blocking(copy);
  auto logo = copied ? *copied : picked;
  // One field changed and the whole file saved, like any other edit.
  update_project(record, [&](ProjectState& state) { state.logo_path = logo.string(); });
}

}  // namespace bq::steps
