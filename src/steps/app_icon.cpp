#include "steps/app_icon.hpp"

#include <fmt/format.h>

#include <future>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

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
  auto answer = std::make_shared<std::promise<std::vector<fs::path>>>();
  auto chosen = answer->get_future();
  platform::show_dialog(
      request, [answer](std::vector<fs::path> paths) { answer->set_value(std::move(paths)); });
  return chosen.get();
}

}  // namespace

fs::path copy_logo_into_assets(const fs::path& project, const fs::path& picked) {
  auto name = picked.filename();
  if (name.empty()) return picked;
  auto assets = project / "assets";
  std::error_code ec;
  fs::create_directories(assets, ec);  // a failure shows as a failed copy below

  auto destination = assets / name;
  if (same_file(picked, destination)) return destination;
  auto stem = name.stem().native();
  auto extension = name.extension().native();
  for (int n = 2; fs::exists(destination, ec) || fs::is_symlink(destination, ec); ++n)
    destination = assets / fmt::format("{}-{}{}", stem, n, extension);

  // copy_options::none never replaces a file that appeared in the meantime.
  if (!fs::copy_file(picked, destination, fs::copy_options::none, ec) || ec) return picked;
  return destination;
}

ui::Task<void> choose_app_logo(ProjectRecord record) {
  auto ask = [] { return ask_for_logo(); };
  auto answer = co_await ui::run_blocking(ask);
  if (!answer || answer->empty()) co_return;
  auto picked = answer->front();
  auto copy = [project = record.folder, picked] { return copy_logo_into_assets(project, picked); };
  auto copied = co_await ui::run_blocking(copy);
  auto logo = copied ? *copied : picked;
  // One field changed and the whole file saved, like any other edit.
  update_project(record, [&](ProjectState& state) { state.logo_path = logo.string(); });
}

}  // namespace bq::steps
