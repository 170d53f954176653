#pragma once
// One line of a check list, produced by the checks of several subsystems and
// drawn by one shared renderer.
#include <optional>
#include <string>
#include <utility>

#include "core/workflow_step.hpp"

namespace bq {

struct CheckRow {
  std::string label;
  std::string detail;
  bool ok = false;
  // The step whose page fixes a failed check; the renderer offers a button to it.
  std::optional<WorkflowStep> fix_step;

  bool operator==(const CheckRow&) const = default;
};

inline CheckRow check_row(std::string label, std::string detail, bool ok) {
  CheckRow row;
  row.label = std::move(label);
  row.detail = std::move(detail);
  row.ok = ok;
  return row;
}

}  // namespace bq
