/*
 * Runs the manual and the AI screenshot jobs from click to finished files. A start handler refuses
 * a click that cannot work, copies the inputs into a Snapshot and spawns a coroutine, which goes
 * through the languages, pushes slow work to the blocking pool and reports through the job board.
 * The manual job stages several images in parallel and commits them in order; the AI job handles
 * one at a time. Both clear the previous run's record and folders before writing, and both stop at
 * the first failure, so finish() is reached only by a complete run.
 */
#include "screenshots/screenshot_jobs.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "jobs/job_board.hpp"
#include "jobs/start_job.hpp"
#include "platform/machine.hpp"
#include "project/project_file.hpp"
#include "screenshots/composers.hpp"
#include "screenshots/frame_service.hpp"
#include "screenshots/store_export.hpp"
#include "ui/task.hpp"

namespace bq::screenshots {

namespace fs = std::filesystem;
using jobs::JobKind;
using jobs::ScreenshotJobState;
using Phase = ScreenshotJobState::Phase;

namespace {

constexpr std::size_t max_theme_history = 20;

// What a job body needs of the workspace: handles only.
struct JobHandles {
  jobs::JobBoard board;
  ProjectRecord record;
};

// Filled in two steps: take_snapshot() sets what both jobs use, then the start handler adds
// captions and colours, or the theme, key and AI settings. A job takes its inputs from this copy,
// so edits made while it runs do not reach it.
struct Snapshot {
  JobHandles handles;
  fs::path project_dir;
  std::vector<std::string> languages;
  SourceMap sources;
  CaptionMap captions;
  ExportPlan plan;
  bool desktop = false;
  std::string primary;
  std::string secondary;
  std::string theme;
  std::string fal_key;
  std::string phone_style;
  std::uint32_t inference_steps = 28;
};

template <class T>
const std::vector<T>& entry_of(const LanguageMap<std::vector<T>>& map, const std::string& code) {
  // Static, because a reference to it is returned. Callers thus need no test for a missing
  // language, but a found entry is valid only as long as the map is.
  static const std::vector<T> none;
  auto found = map.find(code);
  return found == map.end() ? none : found->second;
}

void set_state(const JobHandles& h, Phase phase) {
  h.board.screenshots_job.set({phase, {}});
}

void fail_job(const JobHandles& h, std::string message) {
  h.board.screenshots_job.set(ScreenshotJobState::failed(std::move(message)));
}

void log(const JobHandles& h, std::string line) {
  jobs::push_log_line(h.board.screenshots_log, std::move(line));
}

// Must come before the run's first log line, as it empties the log. A click refused by a start
// handler does not get here and leaves the last log readable.
void begin(const JobHandles& h, Phase phase) {
  set_state(h, phase);
  h.board.screenshots_log.set({});
  jobs::open_job_drawer(h.board, JobKind::Screenshots);
}

// Only once a run really begins: a run refused before it (no key, for one)
// leaves the previous run's record as it was. Saved at once: the run is about
// to replace and delete files of the earlier export, so a run that fails, or
// whose project is closed or killed before it ends, must not leave the file
// listing that export as the project's screenshots.
void clear_previous_run(const JobHandles& h) {
  update_project(h.record, [](ProjectState& project) {
    project.generated_urls.clear();
    project.output_paths.clear();
  });
}

// A failed deletion (most often: nothing there yet) changes nothing.
void clear_language_folders(const Snapshot& s, const std::string& language) {
  // Without this test an empty code would turn desktop_dir / language into the desktop folder
  // itself, and the files of every language would go.
  if (!check_language_code(language)) return;  // the export refuses it with its message
  std::error_code ignored;
  // Has to happen before the first image of the language is staged, because the new temporary
  // files are written into these same folders. featureGraphic.png lies one level up and is not
  // deleted here.
  if (!s.plan.android_targets.empty())
    fs::remove_all(s.plan.android_dir / google_play_code(language) / "images" / "phoneScreenshots",
                   ignored);
  if (!s.plan.desktop_targets.empty()) fs::remove_all(s.plan.desktop_dir / language, ignored);
}

// `preview` is already percent-encoded, so it can follow the prefix directly. With
// skip_duplicates, a held URL that merely contains it counts as the same picture; the manual run
// passes false and appends each time.
void add_preview(const JobHandles& h, const std::optional<std::string>& preview,
                 bool skip_duplicates) {
  if (!preview) return;
  h.record.state.write([&](ProjectState& project) {
    if (skip_duplicates && std::ranges::any_of(project.generated_urls, [&](const std::string& url) {
          return url.find(*preview) != std::string::npos;
        }))
      return;
    project.generated_urls.push_back("/localimg/" + *preview);
  });
}

// A failed run does not get here, so its output_paths stay empty as clear_previous_run() left
// them, although its previews and the files already in place remain. Done is set last, once the
// paths are in the project.
void finish(const JobHandles& h, const std::vector<ExportedShot>& kept, std::string done_line) {
  update_project(h.record, [&](ProjectState& project) {
    project.output_paths.clear();
    for (const auto& shot : kept) project.output_paths.emplace_back(shot.label, shot.path.string());
  });
  log(h, std::move(done_line));
  set_state(h, Phase::Done);
}

// A composition on the blocking pool; anything thrown inside is a panic.
template <class F>
std::shared_future<StagedComposition> launch(F compose, std::string language,
                                             std::uint32_t image_number) {
  // A std::promise cannot be copied and has to outlive this call, hence the shared_ptr. The
  // shared_future lets the result be read through a copy held by another closure.
  auto promise = std::make_shared<std::promise<StagedComposition>>();
  auto future = promise->get_future().share();
  ui::detail::post_blocking([promise, compose = std::move(compose), language = std::move(language),
                             image_number]() mutable {
    auto panic = [&](std::string what) {
      promise->set_value(
          {language, image_number, Error{fmt::format("Thread panic: {}", what)}, {}});
    };
    try {
      // compose() runs before set_value(), so when it throws the promise is still unset and the
      // handler can fill it. Whoever waits in get() then receives an Error.
      promise->set_value(compose());
    } catch (const std::exception& error) {
      panic(error.what());
    } catch (...) {
      panic("unknown error");
    }
  });
  return future;
}

// Works as a sliding window: up to `window` images are staged at once, while commits go strictly
// by image number. `s` is taken by value so that it lives in the coroutine frame and `h` stays
// valid across each co_await.
ui::Task<void> generate_manual_screenshots(Snapshot s) {
  const auto& h = s.handles;
  begin(h, Phase::ManualGenerating);
  clear_previous_run(h);
  auto [primary, secondary] = manual_colours(s.primary, s.secondary);
  const std::size_t window =
      images_in_flight(platform::usable_cores(), platform::available_memory());
  std::vector<ExportedShot> kept;
  for (const auto& language : s.languages) {
    clear_language_folders(s, language);
    const auto& images = entry_of(s.sources, language);
    const auto& captions = entry_of(s.captions, language);
    log(h, fmt::format("─── Generating locale: {} ({} image(s)) ───", language, images.size()));
    auto play_code = google_play_code(language);
    // Several images are made at a time, each under temporary names; they are
    // taken (logged and put in place) in order, so that the files on disk are
    // those of a run made one image after another, up to its first failure.
    std::vector<std::shared_future<StagedComposition>> running;
    auto start = [&](std::size_t k) {
      ManualInput input;
      input.source = images[k];
      input.image_number = static_cast<std::uint32_t>(k + 1);
      // Backgrounds alternate within a language: images 1, 3 and 5 get the primary colour, 2, 4
      // and 6 the secondary.
      input.background = k % 2 == 0 ? primary : secondary;
      // An image past the end of the captions keeps empty texts, which draw_centred() skips.
      if (k < captions.size()) {
        input.title = captions[k].first;
        input.subtitle = captions[k].second;
      }
      input.language = language;
      input.play_code = play_code;
      input.plan = s.plan;
      input.desktop = s.desktop;
      auto number = input.image_number;
      running.push_back(launch(
          [input = std::move(input)] { return stage_manual_screenshot(input); }, language, number));
    };
    for (std::size_t k = 0; k < std::min(window, images.size()); ++k) start(k);
    // With a window of 3 and 5 images, 1 to 3 start above, 4 starts once 1 is in place and 5 once
    // 2 is. So running[k] exists by the time it is read here.
    for (std::size_t k = 0; k < images.size(); ++k) {
      log(h, fmt::format("[{}] Processing image {}/{}…", language, k + 1, images.size()));
      auto future = running[k];
      auto put_in_place = [future] { return commit_composition(future.get()); };
      auto result = co_await ui::run_blocking(put_in_place);
      if (!result) {
        // Images after the failed one never reach their places.
        for (std::size_t later = k + 1; later < running.size(); ++later) {
          auto other = running[later];
          auto drop = [other] {
            discard_composition(other.get());
            return 0;
          };
          co_await ui::run_blocking(drop);
        }
        fail_job(h, result.error().message);
        co_return;
      }
      // Started only after the commit, so the images begun but not yet in place never exceed the
      // window.
      if (k + window < images.size()) start(k + window);
      for (const auto& shot : result->shots) log(h, fmt::format("Saved: {}", shot.label));
      add_preview(h, result->preview, false);
      kept.insert(kept.end(), result->shots.begin(), result->shots.end());
    }
  }
  finish(h, kept,
         fmt::format("Done! Manual screenshots generated for {} locale(s).", s.languages.size()));
}

// Takes each image through reading, decoding, the frame request, the download and the composition
// before the next one begins. A failure names the language and ends the job, while files saved for
// earlier images stay.
ui::Task<void> generate_ai_screenshots(Snapshot s) {
  const auto& h = s.handles;
  begin(h, Phase::AiGenerating);
  if (s.fal_key.empty()) {
    fail_job(h,
             "No key for the fal.ai image service is set. Add it in Settings (the gear icon in "
             "the sidebar).");
    co_return;
  }
  auto base = frame_service_url();
  if (!base) {
    fail_job(h, base.error().message);
    co_return;
  }
  clear_previous_run(h);
  std::uint32_t frame_width = s.desktop ? 1920 : 1290;
  std::uint32_t frame_height = s.desktop ? 1200 : 2796;
  std::string device = s.desktop ? "modern laptop computer" : s.phone_style;
  std::vector<ExportedShot> kept;
  for (const auto& language : s.languages) {
    clear_language_folders(s, language);
    const auto& images = entry_of(s.sources, language);
    auto m = static_cast<std::uint32_t>(images.size());
    log(h, fmt::format("─── AI generating locale: {} ({} image(s)) ───", language, m));
    auto play_code = google_play_code(language);
    for (std::uint32_t n = 1; n <= m; ++n) {
      fs::path source = images[n - 1];
      log(h,
          fmt::format("[{}] Reading image {}/{}: {}", language, n, m, source.filename().string()));
      auto read = [source] { return core::read_file(source); };
      auto bytes = co_await ui::run_blocking(read);
      if (!bytes) {
        fail_job(
            h, fmt::format("[{}] Failed to read image {}: {}", language, n, bytes.error().message));
        co_return;
      }
      auto decode = [data = std::move(*bytes)] { return images::decode_image(data); };
      auto screenshot = co_await ui::run_blocking(decode);
      if (!screenshot) {
        fail_job(h, fmt::format("[{}] Failed to decode image {}: {}", language, n,
                                screenshot.error().message));
        co_return;
      }
      auto prompt = ai_frame_prompt(s.theme, device, n, m);
      log(h, fmt::format("[{}] Generating frame {}/{} via FLUX…", language, n, m));
      auto ask = [base = *base, key = s.fal_key,
                  body = frame_request_body(prompt, frame_width, frame_height, s.inference_steps)] {
        return request_frame(base, key, body);
      };
      auto url = co_await ui::run_blocking(ask);
      if (!url) {
        fail_job(h, fmt::format("[{}] Frame generation failed for screen {}: {}", language, n,
                                url.error().message));
        co_return;
      }
      log(h, fmt::format("Got frame {}", n));
      log(h, fmt::format("[{}] Downloading frame {}…", language, n));
      auto fetch = [address = *url] { return download_frame(address); };
      auto frame = co_await ui::run_blocking(fetch);
      if (!frame) {
        fail_job(h, fmt::format("[{}] Download failed for frame {}: {}", language, n,
                                frame.error().message));
        co_return;
      }
      // The phase changes twice per image: to compositing here, and back to generating once its
      // files are saved.
      set_state(h, Phase::AiCompositing);
      log(h, fmt::format("[{}] Compositing screenshot {}…", language, n));
      AiInput input{std::move(*frame), std::move(*screenshot), n, m, language, play_code, s.plan};
      // Anything thrown becomes an Error here, worded as in launch(), so the job ends as failed
      // with a message.
      auto compose = [input = std::move(input)]() -> Result<Composed> {
        try {
          return compose_ai_screenshot(input);
        } catch (const std::exception& error) {
          return fail(fmt::format("Thread panic: {}", error.what()));
        } catch (...) {
          return fail("Thread panic: unknown error");
        }
      };
      auto composed = co_await ui::run_blocking(compose);
      if (!composed) {
        fail_job(h, composed.error().message);
        co_return;
      }
      for (const auto& shot : composed->shots) log(h, fmt::format("Saved: {}", shot.label));
      add_preview(h, composed->preview, true);
      kept.insert(kept.end(), composed->shots.begin(), composed->shots.end());
      set_state(h, Phase::AiGenerating);
    }
  }
  finish(h, kept,
         fmt::format("Done! AI screenshots generated for {} locale(s).", s.languages.size()));
}

Snapshot take_snapshot(const workspace::Ws& ws) {
  Snapshot s;
  // The cast keeps only the JobBoard part of the workspace for the job.
  s.handles = {static_cast<const jobs::JobBoard&>(ws), workspace::project_record(ws)};
  const auto& project = ws.project.peek();
  s.project_dir = ws.dir.peek();
  s.languages = project.locales;
  s.plan = make_export_plan(s.project_dir, project);
  s.desktop = project.platform_type == PlatformType::Desktop;
  s.sources = source_images_by_language(s.languages, ws.project);
  return s;
}

}  // namespace

// With 8 cores and 1 GiB free, 1024 / 150 gives 6 images. When the free memory is unknown the
// cores alone decide. The result is at least 1, as a window of 0 would start nothing and
// running[0] would not exist.
std::size_t images_in_flight(unsigned cores, std::optional<std::uint64_t> free_memory) {
  std::size_t by_memory = free_memory ? *free_memory / peak_memory_per_image : cores;
  return std::max<std::size_t>(1, std::min<std::size_t>(cores, by_memory));
}

SourceMap source_images_by_language(const std::vector<std::string>& languages,
                                    const ui::Signal<ProjectState>& project) {
  SourceMap map;
  map.reserve(languages.size());
  for (const auto& code : languages) map[code] = source_images_of(project.peek(), code);
  return map;
}

CaptionMap captions_by_language(const std::vector<std::string>& languages,
                                const ui::Signal<ProjectState>& project) {
  CaptionMap map;
  map.reserve(languages.size());
  for (const auto& code : languages) map[code] = image_texts_of(project.peek(), code);
  return map;
}

// A language absent from the map counts as one without images, and a code listed twice is named
// twice.
std::optional<std::string> missing_images_message(const std::vector<std::string>& languages,
                                                  const SourceMap& sources) {
  std::vector<std::string> missing;
  for (const auto& code : languages)
    if (entry_of(sources, code).empty()) missing.push_back(code);
  if (missing.empty()) return std::nullopt;
  return fmt::format("No images for locale(s): {}. Add images in each language tab.",
                     fmt::join(missing, ", "));
}

std::pair<Rgba, Rgba> manual_colours(const std::string& primary, const std::string& secondary) {
  Rgba first = parse_hex_color(primary).value_or(Rgba{59, 130, 246, 255});
  std::optional<Rgba> second;
  if (!secondary.empty()) second = parse_hex_color(secondary);
  if (!second) {
    // Takes 70% of the primary plus 30% white (0.3 * 255 = 76.5) and drops the fraction: {59, 130,
    // 246} becomes {117, 167, 248}. Alpha stays that of the primary.
    Rgba lighter = first;
    for (int c = 0; c < 3; ++c)
      lighter[c] = static_cast<std::uint8_t>(std::clamp(first[c] * 0.7f + 76.5f, 0.0f, 255.0f));
    second = lighter;
  }
  return {first, *second};
}

std::vector<std::string> with_recent_theme(std::vector<std::string> history,
                                           const std::string& theme) {
  // Erasing first keeps a reused theme from appearing twice. As the new one goes to the front,
  // resize() cuts the oldest: 20 others plus a new theme make 21, and the last is dropped.
  std::erase(history, theme);
  history.insert(history.begin(), theme);
  if (history.size() > max_theme_history) history.resize(max_theme_history);
  return history;
}

// A click during a running job does nothing. Missing images set the failed state before anything
// is spawned, so the previous run's log, record and files stay as they were.
void start_manual_screenshots(const workspace::Ws& ws) {
  if (jobs::job_is_running(ws, JobKind::Screenshots)) return;
  auto s = take_snapshot(ws);
  s.captions = captions_by_language(s.languages, ws.project);
  if (auto refusal = missing_images_message(s.languages, s.sources)) {
    fail_job(s.handles, std::move(*refusal));
    return;
  }
  const auto& project = ws.project.peek();
  s.primary = project.primary_color;
  s.secondary = project.secondary_color;
  ui::spawn(ws.view_scope, generate_manual_screenshots(std::move(s)));
}

void start_ai_screenshots(const workspace::Ws& ws) {
  if (jobs::job_is_running(ws, JobKind::Screenshots)) return;
  auto s = take_snapshot(ws);
  if (auto refusal = missing_images_message(s.languages, s.sources)) {
    fail_job(s.handles, std::move(*refusal));
    return;
  }
  // Trimmed, so a theme of blanks counts as missing and texts that differ only in outer spaces
  // share one history entry.
  s.theme = std::string(core::trim(ws.project.peek().theme_prompt));
  if (s.theme.empty()) {
    fail_job(s.handles, "Please enter a theme prompt for AI generation.");
    return;
  }
  // The history is updated before the job starts, so the theme is kept even when the run then
  // fails, for lack of a key for instance.
  update_project(s.handles.record, [&](ProjectState& project) {
    project.theme_history = with_recent_theme(std::move(project.theme_history), s.theme);
  });
  const auto& settings = ws.settings.peek();
  s.fal_key = settings.fal_key;
  s.phone_style = settings.phone_style;
  s.inference_steps = settings.inference_steps;
  ui::spawn(ws.view_scope, generate_ai_screenshots(std::move(s)));
}

}  // namespace bq::screenshots
