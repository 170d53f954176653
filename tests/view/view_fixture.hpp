#pragma once
// A project view under the component-test harness: a root that provides the
// settings signal and shows the view of one folder until "Back to projects".
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "settings/settings.hpp"
#include "shell/shell_env.hpp"
#include "support/temp_folder.hpp"
#include "ui/testing.hpp"
#include "view/project_view.hpp"
#include "workspace/test_seams.hpp"
#include "workspace/ws.hpp"

namespace bq::testing {

struct ViewRootProps {
  std::filesystem::path dir;
  Settings settings;
  std::shared_ptr<std::optional<workspace::Ws>> ws;
};

inline ui::Element view_root(ui::Cx& cx, const ViewRootProps& props) {
  namespace h = ui::html;
  auto settings = ui::use_signal(cx, [&] { return props.settings; });
  ui::provide_context(cx, settings);
  auto slot = props.ws;
  ui::provide_context(cx, workspace::WsProbe{[slot](const workspace::Ws& ws) { *slot = ws; }});
  auto open = ui::use_signal(cx, true);
  if (!open.get()) return h::div(h::cls("picker-screen"), "picker");
  return ui::component(view::ProjectView,
                       view::ProjectViewProps{props.dir, [open] { open.set(false); }});
}

// The view of `dir`, rendered and idle; `ws()` is the workspace it built. Its
// pages save the settings, and so the stored key, so it holds the key lock.
class View {
 public:
  explicit View(std::filesystem::path dir, Settings settings = {})
      : m_key_lock(),
        m_ws(std::make_shared<std::optional<workspace::Ws>>()),
        m_page([dir, settings, slot = m_ws] {
          return ui::component(view_root, ViewRootProps{dir, settings, slot});
        }) {
    m_page.run_until_idle();
  }
  ui::testing::Harness& page() { return m_page; }
  const workspace::Ws& ws() const { return **m_ws; }

 private:
  struct HeldKeyLock {
    HeldKeyLock() { lock.acquire(); }
    shell::testing::KeyEntryLock lock;
  };
  HeldKeyLock m_key_lock;
  std::shared_ptr<std::optional<workspace::Ws>> m_ws;
  ui::testing::Harness m_page;
};

// A brightquay.json with the given members over the defaults (a JSON object's inner text).
inline void write_project(const std::filesystem::path& dir, const std::string& members) {
  write_file(dir / "brightquay.json", "{" + members + "}");
}

// A repository whose branch is pushed to a bare remote.
inline void make_pushed_repo(const std::filesystem::path& dir,
                             const std::filesystem::path& remote) {
  auto d = "'" + dir.string() + "'";
  auto r = "'" + remote.string() + "'";
  sh("git init -q --bare " + r + " && git -C " + d + " init -q -b main && git -C " + d +
     " config user.name T && git -C " + d + " config user.email t@example.com && git -C " + d +
     " add -A && git -C " + d + " commit -q -m first && git -C " + d + " remote add origin " + r +
     " && git -C " + d + " push -q -u origin main");
}

}  // namespace bq::testing
